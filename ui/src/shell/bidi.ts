// Names (files, packs, paths) shown inside other text are isolated, so that a
// direction control inside a name (U+202E and its kin) reorders nothing
// around it. In text that is a string (a toast) a name is wrapped in U+2068
// FIRST STRONG ISOLATE … U+2069 POP DIRECTIONAL ISOLATE; where such text is
// drawn, `isolated_parts` turns each wrapped name into a <bdi> of its own.
const FSI = "\u2068";
const PDI = "\u2069";
// The isolate controls a name may carry itself: they would close ours early.
const ISOLATE_CONTROLS = /[\u2066-\u2069]/g;

export function isolate(name: string): string {
  return FSI + name.replace(ISOLATE_CONTROLS, "") + PDI;
}

export interface TextPart {
  text: string;
  isolated: boolean;
}

// `text` cut into its plain runs and its isolated names (without the marks).
export function isolated_parts(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let at = 0;
  while (at < text.length) {
    const open = text.indexOf(FSI, at);
    const close = open < 0 ? -1 : text.indexOf(PDI, open + 1);
    if (open < 0 || close < 0) {
      parts.push({ text: text.slice(at), isolated: false });
      break;
    }
    if (open > at) parts.push({ text: text.slice(at, open), isolated: false });
    parts.push({ text: text.slice(open + 1, close), isolated: true });
    at = close + 1;
  }
  return parts;
}
