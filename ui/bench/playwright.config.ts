import { defineConfig } from "@playwright/test";

// The real window's figures: one worker, so each figure has the machine to itself.
export default defineConfig({
  testDir: ".",
  testMatch: "**/*.bench.ts",
  workers: 1,
  retries: 0,
  timeout: 300_000,
  reporter: [["list"]],
});
