import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

export default defineConfig({
  root: here("./index"),
  base: "/",
  publicDir: here("./index/public"),
  plugins: [react(), tailwindcss()],
  build: {
    outDir: here("./dist"),
    emptyOutDir: true,
    assetsDir: "assets",
    chunkSizeWarningLimit: 8192,
  },
  test: {
    root: here("."),
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**", "e2e/**"],
    environment: "jsdom",
    // A test of many renders in jsdom takes well over the default 5 s on a
    // loaded machine; what a test asserts never depends on its time.
    testTimeout: 30_000,
  },
});
