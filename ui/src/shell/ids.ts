// Ids the page makes for its documents: the time in milliseconds and a few
// random base-36 characters.
export function random36(n: number): string {
  let out = "";
  for (let i = 0; i < n; i++) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

// `make(ms)` until the id is not taken (two documents made in one millisecond).
export function unique_id(taken: ReadonlyArray<{ id: string }>, make: (ms: number) => string): string {
  let ms = Date.now();
  let id = make(ms);
  while (taken.some((d) => d.id === id)) id = make(++ms);
  return id;
}
