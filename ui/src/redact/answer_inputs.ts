// When an answer of the live redaction is current: it was made from the text
// a document holds now and from everything else the redaction reads as it is
// now — word lists, session terms, whitelist, rules and the chosen models. A
// change to any of these leaves every document pending, as an edit leaves its
// own: what is exported or copied waits for the answer to what the user sees.

const NO_ANSWERS: Readonly<Record<string, string>> = Object.freeze({});

// The key of a request's inputs other than its documents: `base`, the
// request without them, and `models`, the identity of the installed models
// it may run (an id names a model, not the files of its version).
export function answer_inputs_key(base: object, models: string): string {
  return JSON.stringify([models, base]);
}

// The text each document's answer was made from (`answeredText`, of answers
// made under `answeredKey`) while those answers are current under
// `currentKey`; none otherwise.
export function current_answered_text(
  answeredText: Readonly<Record<string, string>>,
  answeredKey: string,
  currentKey: string,
): Readonly<Record<string, string>> {
  return answeredKey === currentKey ? answeredText : NO_ANSWERS;
}
