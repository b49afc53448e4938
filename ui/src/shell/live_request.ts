// A request that follows its inputs: the live redaction and the live restore
// send their whole input again after every change. At most one request is in
// flight; changes made meanwhile are coalesced into one pending request that
// goes out when the answer arrives, so a burst of keystrokes in a large
// document costs two round trips, not one per key. An answer is used only
// while it belongs to the newest request sent and no reset (an input that
// needs no request, such as an empty queue) or disposal happened since;
// rejected requests change nothing.
export class LiveRequest<Req, Ans> {
  private inFlight = false;
  private pending: { req: Req } | null = null;
  private sent = 0;
  private epoch = 0;
  private disposed = false;

  constructor(
    private readonly send: (req: Req) => Promise<Ans>,
    // `isCurrent` answers whether the answer still is the newest; handlers
    // that await further work check it before they store anything.
    private readonly accept: (answer: Ans, isCurrent: () => boolean) => void,
  ) {}

  // A new input. null means "nothing to ask": pending work is dropped and the
  // answer in flight, if any, will be ignored.
  submit(req: Req | null): void {
    if (this.disposed) return;
    if (req === null) {
      this.epoch++;
      this.pending = null;
      return;
    }
    if (this.inFlight) {
      this.pending = { req };
      return;
    }
    this.fire(req);
  }

  // Marks everything in flight stale, for good.
  dispose(): void {
    this.disposed = true;
    this.epoch++;
    this.pending = null;
  }

  // Makes the answer in flight stale without dropping pending input.
  invalidate(): void {
    this.epoch++;
  }

  private fire(req: Req): void {
    this.inFlight = true;
    const seq = ++this.sent;
    const epoch = this.epoch;
    const isCurrent = () => !this.disposed && seq === this.sent && epoch === this.epoch;
    const settle = () => {
      this.inFlight = false;
      const next = this.pending;
      this.pending = null;
      if (next && !this.disposed) this.fire(next.req);
    };
    let promise: Promise<Ans>;
    try {
      promise = this.send(req);
    } catch (e) {
      promise = Promise.reject(e);
    }
    promise.then(
      (answer) => {
        if (isCurrent()) this.accept(answer, isCurrent);
        settle();
      },
      () => settle(),
    );
  }
}
