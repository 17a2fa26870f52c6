import { useEffect, useRef } from "react";

// An editor keeps its own text: handing every keystroke back to it as its
// value lets a late render put an older text back over keys typed meanwhile.
// The texts it produced are remembered until they come back as the value, and
// only a text it never produced (a tab switch, a file loaded, settings read)
// is pushed into it.
export class ProducedTexts {
  private pending: string[] = [];

  produced(text: string): void {
    this.pending.push(text);
  }

  // True when `value` is one of the editor's own texts coming back; that text
  // and every older one are then forgotten.
  isEcho(value: string): boolean {
    const at = this.pending.indexOf(value);
    if (at < 0) {
      this.pending = [];
      return false;
    }
    this.pending.splice(0, at + 1);
    return true;
  }
}

interface TextView {
  getValue(): string;
  setValue(text: string): void;
}

// For an editor given `value` as its first text only: `attach` on mount, and
// `own` first thing in its change handler, which goes on only when it is true.
export function useOwnText(value: string) {
  const view = useRef<TextView | null>(null);
  const texts = useRef(new ProducedTexts());
  const latest = useRef(value);
  const pushing = useRef(false);
  latest.current = value;
  const push = (editor: TextView, text: string) => {
    pushing.current = true;
    try {
      editor.setValue(text);
    } finally {
      pushing.current = false;
    }
  };
  useEffect(() => {
    const editor = view.current;
    if (!editor || texts.current.isEcho(value) || editor.getValue() === value) return;
    push(editor, value);
  }, [value]);
  return {
    attach: (editor: TextView) => {
      view.current = editor;
      if (editor.getValue() !== latest.current) push(editor, latest.current);
    },
    // False for the change that a pushed text makes: it is nobody's edit.
    own: (text: string) => {
      if (pushing.current) return false;
      texts.current.produced(text);
      return true;
    },
  };
}
