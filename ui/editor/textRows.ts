// A large text shown through a view that lays out only the rows in sight:
// the rows are its lines, and a line longer than `rowWidth` is cut into rows
// of that many code units (never inside a surrogate pair).

export const rowWidth = 1024;

// Above either figure a text is large: WebKit drawing on the CPU lays out a
// whole text node at every change near it, which costs about a millisecond
// per kilobyte.
export const largeTextChars = 16 * 1024;
export const largeTextLines = 400;

export function isLargeText(text: string): boolean {
  if (text.length > largeTextChars) return true;
  let lines = 0;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1))
    if (++lines > largeTextLines) return true;
  return false;
}

export interface TextRows {
  count: number;
  // The longest row, in code units.
  widest: number;
  row: (index: number) => string;
}

export function textRowsOf(text: string, width = rowWidth): TextRows {
  const starts: number[] = [];
  const ends: number[] = [];
  let widest = 0;
  const push = (start: number, end: number) => {
    starts.push(start);
    ends.push(end);
    widest = Math.max(widest, end - start);
  };
  let lineStart = 0;
  for (;;) {
    const feed = text.indexOf("\n", lineStart);
    let lineEnd = feed < 0 ? text.length : feed;
    if (lineEnd > lineStart && text.charCodeAt(lineEnd - 1) === 13) lineEnd -= 1;
    let start = lineStart;
    while (lineEnd - start > width) {
      let end = start + width;
      const unit = text.charCodeAt(end - 1);
      if (unit >= 0xd800 && unit <= 0xdbff) end -= 1;
      push(start, end);
      start = end;
    }
    push(start, lineEnd);
    if (feed < 0) break;
    lineStart = feed + 1;
  }
  return { count: starts.length, widest, row: (index) => text.slice(starts[index], ends[index]) };
}
