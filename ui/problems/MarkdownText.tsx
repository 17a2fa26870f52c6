import ReactMarkdown, { type Components } from "react-markdown";
import remarkMath from "remark-math";
import rehypeKatex from "rehype-katex";
import { remarkDisplayDollars } from "./displayMath";
import "./markdown.css";

const remarkPlugins = [remarkMath, remarkDisplayDollars];
const rehypePlugins = [rehypeKatex];

// Left at the renderer's defaults: raw HTML comes out as text and link
// addresses with other schemes than the safe few are emptied.
export function MarkdownText({ text, className, components }: { text: string; className?: string; components?: Components }) {
  return (
    <div className={`markdown-body ${className ?? ""}`}>
      <ReactMarkdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins} components={components}>
        {text}
      </ReactMarkdown>
    </div>
  );
}
