import type { LucideIcon } from "lucide-react";
import { Clock, Flame, Trophy } from "lucide-react";

export interface ContestLength {
  label: string;
  icon: LucideIcon;
  // A CSS colour for the icon and the hover border.
  colour: string;
  ms: number;
}

export const contestLengths: ContestLength[] = [
  { label: "1.5 小时 (普及组模拟)", icon: Clock, colour: "var(--accent)", ms: 5_400_000 },
  { label: "3.5 小时 (CSP-S 提高组模拟)", icon: Flame, colour: "#ff9f0a", ms: 12_600_000 },
  { label: "4.0 小时 (NOIP 模拟)", icon: Trophy, colour: "#ff453a", ms: 14_400_000 },
  { label: "5.0 小时 (NOI / ICPC 模拟)", icon: Trophy, colour: "#af52de", ms: 18_000_000 },
];

export const urgentBelowMs = 900_000;

export function isContestRunning(endTime: number | null, now: number): boolean {
  return endTime !== null && now < endTime;
}

export function remainingMs(endTime: number, now: number): number {
  return Math.max(0, endTime - now);
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

export function clockParts(remaining: number): [string, string, string] {
  return [
    twoDigits(Math.floor(remaining / 3_600_000)),
    twoDigits(Math.floor((remaining % 3_600_000) / 60_000)),
    twoDigits(Math.floor((remaining % 60_000) / 1000)),
  ];
}

export const isUrgent = (remaining: number) => remaining < urgentBelowMs;
