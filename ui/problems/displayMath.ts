// The math extension reads `$$x$$` written on one line as inline math, since
// only a `$$` fence on a line of its own opens a display block. Double dollars
// always mean display math here: such a formula is typeset as display math, and
// a paragraph holding nothing else becomes the same block as the fenced form.

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
  position?: { start: { offset?: number } };
  data?: Record<string, unknown>;
}

const displayClasses = ["language-math", "math-display"];

function isDoubleDollar(node: MdNode, source: string): boolean {
  const at = node.position?.start.offset;
  return node.type === "inlineMath" && at !== undefined && source.startsWith("$$", at);
}

function displayBlockOf(formula: MdNode): MdNode {
  const value = formula.value ?? "";
  return {
    type: "math",
    value,
    position: formula.position,
    data: {
      hName: "pre",
      hChildren: [
        { type: "element", tagName: "code", properties: { className: displayClasses }, children: [{ type: "text", value }] },
      ],
    },
  };
}

function markDisplay(node: MdNode, source: string): void {
  if (!node.children) return;
  node.children = node.children.map((child) => {
    const only = child.type === "paragraph" && child.children?.length === 1 ? child.children[0] : null;
    if (only && isDoubleDollar(only, source)) return displayBlockOf(only);
    if (isDoubleDollar(child, source)) {
      const data = (child.data ??= {});
      data.hProperties = { ...(data.hProperties as object | undefined), className: displayClasses };
    }
    markDisplay(child, source);
    return child;
  });
}

export function remarkDisplayDollars() {
  return (tree: MdNode, file: { value: unknown }) => markDisplay(tree, String(file.value ?? ""));
}
