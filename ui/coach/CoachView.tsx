import { useEffect, useRef, useState, type ReactNode } from "react";
import type { Components } from "react-markdown";
import { Bot, Check, Copy, Loader2, RotateCcw, Send, Sparkles, User, Zap } from "lucide-react";
import { useAppStore } from "../shell/useAppStore";
import { backendApi } from "../shell/backendApi";
import type { ChatMessage } from "../shell/records";
import { MarkdownText } from "../problems/LazyMarkdownText";
import { useCopyMark } from "../problems/useCopyMark";
import { errorAnswer, greeting, isLocked, quickPrompts, requestMessages, resetLine, typedQuestion } from "./coachText";
import { Spinner } from "../shell/steppedMotion";

function textOf(children: ReactNode): string {
  if (typeof children === "string" || typeof children === "number") return String(children);
  if (Array.isArray(children)) return children.map(textOf).join("");
  return "";
}

function messageComponents(copied: string | null, copy: (text: string) => void): Components {
  return {
    // Blocks are drawn by the code element itself, so a fenced block without a language reads as inline code.
    pre: ({ children }) => <>{children}</>,
    code: ({ className, children }) => {
      if (!/language-/.test(className ?? "")) {
        return <code className="rounded bg-black/20 px-1 py-0.5 font-mono text-[11px]">{children}</code>;
      }
      const text = textOf(children).replace(/\n$/, "");
      const marked = copied === text;
      return (
        <div data-testid="coach-code-block" className="my-2 overflow-hidden rounded-lg border border-(--border) bg-black/30 font-mono text-[11px]">
          <div className="flex items-center justify-between border-b border-(--border) bg-black/20 px-3 py-1.5">
            <span className="text-[10px] uppercase text-(--text-tertiary)">C++</span>
            <button
              type="button"
              data-testid="coach-code-copy"
              className="flex items-center gap-1 text-[10px] text-(--text-secondary) hover:text-(--text-primary)"
              onClick={() => copy(text)}
            >
              {marked ? <Check size={12} color="#34c759" /> : <Copy size={12} />}
              {marked ? " 已复制" : " 复制代码"}
            </button>
          </div>
          <pre className="overflow-x-auto p-3">
            <code>{text}</code>
          </pre>
        </div>
      );
    },
  };
}

function Avatar({ role }: { role: string }) {
  return role === "user" ? (
    <div className="flex h-7 w-7 shrink-0 items-center justify-center rounded-lg bg-(--accent) text-white">
      <User size={14} />
    </div>
  ) : (
    <div className="flex h-7 w-7 shrink-0 items-center justify-center rounded-lg border border-(--border) bg-(--bg-elevated) text-(--accent)">
      <Bot size={14} />
    </div>
  );
}

function MessageRow({ message, components }: { message: ChatMessage; components: Components }) {
  const mine = message.role === "user";
  return (
    <div
      data-testid="coach-message"
      data-role={message.role}
      className={`flex max-w-3xl gap-3 ${mine ? "ml-auto flex-row-reverse" : ""}`}
    >
      <Avatar role={message.role} />
      <div
        className={`min-w-0 rounded-xl border p-4 text-sm ${
          mine ? "border-transparent bg-(--accent) text-white" : "border-(--border) bg-(--bg-surface) text-(--text-primary)"
        }`}
      >
        <MarkdownText text={message.content} components={components} className="leading-relaxed" />
      </div>
    </div>
  );
}

function LockCard() {
  return (
    <div data-testid="coach-locked" className="flex h-full select-none items-center justify-center bg-(--bg-base) p-6">
      <div
        className="flex max-w-md flex-col items-center gap-4 rounded-2xl border bg-(--bg-surface) p-8 text-center shadow-2xl"
        style={{ borderColor: "#ff453a4d" }}
      >
        <div className="flex h-14 w-14 items-center justify-center rounded-xl text-2xl" style={{ background: "#ff453a26" }}>
          🔒
        </div>
        <h2 className="text-base font-bold text-(--text-primary)">比赛模式进行中 · AI 教练已锁定</h2>
        <p className="text-sm leading-relaxed text-(--text-secondary)">
          为了保证竞赛模拟的纯粹性与真实赛场环境，比赛期间将严格禁用 AI 算法辅导与思路提示。
        </p>
        <div className="rounded-lg border border-(--border) bg-(--bg-elevated) px-4 py-2 font-mono text-xs font-bold" style={{ color: "#ff453a" }}>
          比赛进行中，倒计时结束后将自动解除锁定
        </div>
      </div>
    </div>
  );
}

export function CoachView() {
  const contestEndTime = useAppStore((s) => s.contestEndTime);
  const store = useAppStore();
  const [conversation, setConversation] = useState<ChatMessage[]>([{ role: "assistant", content: greeting }]);
  const [input, setInput] = useState("");
  const [pending, setPending] = useState(false);
  const pendingNow = useRef(false);
  const { mark, copy } = useCopyMark<string>();
  const end = useRef<HTMLDivElement>(null);
  const sent = useRef<ChatMessage[]>(conversation);
  sent.current = conversation;

  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth" });
  }, [conversation]);

  if (isLocked(contestEndTime, Date.now())) return <LockCard />;

  const { settings, activeProblem, tabs, activeTabId } = store;
  const activeCode = tabs.find((t) => t.id === activeTabId)?.code ?? "";
  const prompts = quickPrompts(activeProblem, activeCode);
  const components = messageComponents(mark, (text) => copy(text, text));

  const send = async (text: string, typed: boolean) => {
    if (text.trim() === "" || pendingNow.current) return;
    const question = typed ? typedQuestion(text, activeProblem) : text.trim();
    const asked = [...sent.current, { role: "user", content: question }];
    setConversation(asked);
    sent.current = asked;
    setInput("");
    pendingNow.current = true;
    setPending(true);
    let answer: string;
    try {
      answer = await backendApi.chatWithAi(requestMessages(asked), settings.aiBaseUrl, settings.aiApiKey, settings.aiModel);
    } catch (rejection) {
      answer = errorAnswer(rejection);
    }
    setConversation((now) => [...now, { role: "assistant", content: answer }]);
    pendingNow.current = false;
    setPending(false);
  };

  return (
    <div data-testid="coach-view" className="flex h-full select-none flex-col bg-(--bg-base)">
      <header className="flex h-12 shrink-0 items-center justify-between border-b border-(--border) bg-(--bg-surface) px-4">
        <div className="flex items-center gap-2.5">
          <span className="flex h-7 w-7 items-center justify-center rounded-md bg-(--accent-subtle) text-(--accent)">
            <Sparkles size={16} />
          </span>
          <h1 className="text-sm font-bold text-(--text-primary)">AI 竞赛教练</h1>
          <span
            data-testid="coach-model"
            className="rounded border border-(--border) bg-(--bg-elevated) px-1.5 py-0.5 font-mono text-[10px] text-(--text-tertiary)"
          >
            {settings.aiModel || "gpt-4o-mini"}
          </span>
        </div>
        <button
          type="button"
          data-testid="coach-clear"
          className="flex items-center gap-1.5 text-xs text-(--text-tertiary) hover:text-(--text-primary)"
          onClick={() => {
            const cleared = [{ role: "assistant", content: resetLine }];
            sent.current = cleared;
            setConversation(cleared);
          }}
        >
          <RotateCcw size={14} />
          清空会话
        </button>
      </header>
      <div data-testid="coach-messages" className="min-h-0 flex-1 space-y-6 overflow-y-auto p-6 select-text">
        {conversation.map((message, i) => (
          <MessageRow key={i} message={message} components={components} />
        ))}
        {pending && (
          <div data-testid="coach-pending" className="flex max-w-3xl gap-3">
            <Avatar role="assistant" />
            <div className="flex items-center gap-2 rounded-xl border border-(--border) bg-(--bg-surface) p-4 text-sm text-(--text-tertiary)">
              <Spinner icon={Loader2} size={14} className="text-(--accent)" />
              教练正在分析算法与时空复杂度...
            </div>
          </div>
        )}
        <div ref={end} />
      </div>
      <footer className="shrink-0 space-y-3 border-t border-(--border) bg-(--bg-surface) p-4">
        <div className="flex gap-2 overflow-x-auto">
          {prompts.map((quick) => (
            <button
              key={quick.label}
              type="button"
              data-testid="coach-quick"
              className="flex shrink-0 items-center gap-1.5 whitespace-nowrap rounded-lg border border-(--border) bg-(--bg-elevated) px-3 py-1.5 text-xs text-(--text-secondary) transition-colors hover:border-(--accent) hover:text-(--text-primary)"
              onClick={() => void send(quick.prompt, false)}
            >
              <Zap size={12} className="text-(--accent)" />
              {quick.label}
            </button>
          ))}
        </div>
        <div className="flex items-end gap-2 rounded-xl border border-(--border) bg-(--bg-elevated) p-2 focus-within:border-(--accent)">
          <textarea
            data-testid="coach-input"
            rows={2}
            className="min-w-0 flex-1 resize-none bg-transparent px-2 py-1 text-sm text-(--text-primary) outline-none placeholder:text-(--text-tertiary)"
            placeholder="向 AI 教练提问算法思路、优化建议或排查 Bug (Enter 发送, Shift+Enter 换行)..."
            value={input}
            onChange={(event) => setInput(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
                event.preventDefault();
                void send(input, true);
              }
            }}
          />
          <button
            type="button"
            data-testid="coach-send"
            aria-label="发送"
            disabled={pending || input.trim() === ""}
            className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-(--accent) text-white disabled:opacity-40"
            onClick={() => void send(input, true)}
          >
            {pending ? <Spinner icon={Loader2} size={16} /> : <Send size={16} />}
          </button>
        </div>
      </footer>
    </div>
  );
}
