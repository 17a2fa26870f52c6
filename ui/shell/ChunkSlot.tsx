import { Component, Suspense, useState, type ReactNode } from "react";
import { RotateCw } from "lucide-react";
import type { LazyComponent } from "./afterPaint";

// What stands in the place of a part of the page that could not be loaded.
export function LoadFailure({ onRetry, className = "h-full" }: { onRetry: () => void; className?: string }) {
  return (
    <div
      role="alert"
      data-testid="load-failure"
      className={`flex flex-col items-center justify-center gap-3 bg-(--bg-base) p-4 text-xs text-(--text-secondary) ${className}`}
    >
      <span>加载失败</span>
      <button
        type="button"
        className="flex items-center gap-1.5 rounded-md border border-(--border) bg-(--bg-surface) px-3 py-1.5 font-medium text-(--text-primary) hover:bg-(--bg-elevated)"
        onClick={onRetry}
      >
        <RotateCw size={13} className="text-(--accent)" />
        重试
      </button>
    </div>
  );
}

type BoundaryProps = { retry?: () => Promise<void>; failureClassName?: string; children: ReactNode };

// A part that fails to load (or to draw) takes only its own place with it,
// never the window's title bar. An error boundary has to be a class.
export class LoadBoundary extends Component<BoundaryProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    console.error("Failed to load part of the page:", error);
  }

  private retry = async () => {
    await this.props.retry?.();
    this.setState({ failed: false });
  };

  render() {
    if (this.state.failed) return <LoadFailure onRetry={() => void this.retry()} className={this.props.failureClassName} />;
    return this.props.children;
  }
}

// A lazy view with its waiting state and its failure. Each showing of the slot
// fetches a view that failed before anew.
export function ChunkSlot<P extends object>(props: {
  view: LazyComponent<P>;
  fallback: ReactNode;
  failureClassName?: string;
  children: ReactNode;
}) {
  const { view } = props;
  useState(() => {
    if (view.failed()) void view.load();
  });
  return (
    <LoadBoundary retry={view.load} failureClassName={props.failureClassName}>
      <Suspense fallback={props.fallback}>{props.children}</Suspense>
    </LoadBoundary>
  );
}
