// Taking in an answer the shell sends in parts (a long redaction or restore):
// the first part is the answer with its long arrays and strings empty, each
// further part `[path, items]` appends items to the array its path of keys and
// indexes names, or `[path, "text"]` text to the string it names. Each part is parsed in a task of its own, so a long answer never
// holds the page for the whole of it.

export interface AnswerInParts {
  count: number;
  // The text of part `index` (0 to count - 1).
  take(index: number): Promise<string>;
}

const BROKEN = "后端答复不完整，请重试";

// Lets the page paint and take input between parts. A message to itself
// is not delayed as nested timers are.
export function pause_for_page(): Promise<void> {
  if (typeof MessageChannel === "undefined") return new Promise((r) => setTimeout(r, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

function parse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw BROKEN;
  }
}

// Parts are taken in without a pause until this long has passed.
const SLICE_MS = 50;

// Rejects with a plain string, as the shell does, when a part is missing or
// names no array of the answer.
export async function join_answer_parts(
  answer: AnswerInParts,
  pause: () => Promise<void> = pause_for_page,
): Promise<unknown> {
  if (!(answer.count >= 1)) throw BROKEN;
  const root = parse(await answer.take(0));
  let since = performance.now();
  for (let i = 1; i < answer.count; i++) {
    const text = await answer.take(i);
    if (performance.now() - since >= SLICE_MS) {
      await pause();
      since = performance.now();
    }
    const part = parse(text);
    if (!Array.isArray(part) || part.length !== 2 || !Array.isArray(part[0])) throw BROKEN;
    const path = part[0] as unknown[];
    const items = part[1] as unknown;
    if (typeof items === "string") {
      // A piece of a long string, appended to it.
      if (path.length === 0) throw BROKEN;
      const parent = follow(root, path.slice(0, -1)) as Record<string | number, unknown>;
      const last = path[path.length - 1]!;
      if (typeof follow(parent, [last]) !== "string") throw BROKEN;
      parent[last as string | number] += items;
      continue;
    }
    const at = follow(root, path);
    if (!Array.isArray(at) || !Array.isArray(items)) throw BROKEN;
    for (const item of items) at.push(item);
  }
  return root;
}

// The value at `path` (keys of objects, indexes of arrays) from `at`.
function follow(at: unknown, path: unknown[]): unknown {
  for (const step of path) {
    const ok =
      typeof step === "number"
        ? Array.isArray(at) && Number.isInteger(step) && step >= 0 && step < at.length
        : typeof step === "string" &&
          at !== null &&
          typeof at === "object" &&
          !Array.isArray(at) &&
          Object.prototype.hasOwnProperty.call(at, step);
    if (!ok) throw BROKEN;
    at = (at as Record<string | number, unknown>)[step as string | number];
  }
  return at;
}
