import { describe, expect, it } from "vitest";
import { ProducedTexts } from "./ownText";

describe("ProducedTexts", () => {
  it("knows its own texts coming back late and in order, and forgets them then", () => {
    const texts = new ProducedTexts();
    for (const t of ["a", "ab", "abc"]) texts.produced(t);
    // A render that carries an older keystroke is an echo, not a text to push in.
    expect(texts.isEcho("a")).toBe(true);
    expect(texts.isEcho("abc")).toBe(true);
    // Everything up to "abc" is forgotten: a later "ab" comes from elsewhere.
    expect(texts.isEcho("ab")).toBe(false);
  });

  it("takes a text it never produced as one to push in, and starts afresh", () => {
    const texts = new ProducedTexts();
    texts.produced("x");
    expect(texts.isEcho("loaded from a file")).toBe(false);
    expect(texts.isEcho("x")).toBe(false);
    texts.produced("y");
    expect(texts.isEcho("y")).toBe(true);
  });
});
