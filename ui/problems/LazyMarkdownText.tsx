import type { ComponentProps } from "react";
import { lazyNamed } from "../shell/afterPaint";
import { ChunkSlot } from "../shell/ChunkSlot";
import type { MarkdownText as Loaded } from "./MarkdownText";

type MarkdownProps = ComponentProps<typeof Loaded>;

const Markdown = lazyNamed<MarkdownProps>(async () => (await import("./MarkdownText")).MarkdownText, true);

// The Markdown and math stack loads the first time a text is shown; until then
// its box stands empty.
export function MarkdownText(props: MarkdownProps) {
  return (
    <ChunkSlot view={Markdown} fallback={<div className={`markdown-body ${props.className ?? ""}`} />} failureClassName="">
      <Markdown {...props} />
    </ChunkSlot>
  );
}
