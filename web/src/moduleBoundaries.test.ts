// The layers of the front end: the client core knows nothing of the voice room or the desktop
// host, the desktop bridge knows nothing of the voice room (the voice room uses it), and none of
// these plain modules knows the views. Modules above a layer hand it what it needs at start-up
// instead. Tests may reach across, to drive a layer together with the ones above it. The test
// support beside the source tree (web/testing) is for tests only.
import { describe, expect, test } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const srcRoot = dirname(fileURLToPath(import.meta.url));

const VIEWS = ["views", "components", "dialogs", "hooks"];

const TEST_SUPPORT = "../testing";

const rules: { layer: string; forbidden: string[] }[] = [
  { layer: "core", forbidden: ["voice", "desktop", ...VIEWS, TEST_SUPPORT] },
  { layer: "desktop", forbidden: ["voice", ...VIEWS, TEST_SUPPORT] },
  { layer: "voice", forbidden: [...VIEWS, TEST_SUPPORT] },
  { layer: "sound", forbidden: [...VIEWS, TEST_SUPPORT] },
  ...VIEWS.map((layer) => ({ layer, forbidden: [TEST_SUPPORT] })),
];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

/** Every module a file imports (static, type-only, re-exported or dynamic), as a path under src. */
function importsOf(file: string, text: string): string[] {
  const info = ts.preProcessFile(text, true, true);
  return info.importedFiles
    .map((imported) => imported.fileName)
    .filter((name) => name.startsWith("."))
    .map((name) => relative(srcRoot, resolve(dirname(file), name)));
}

function crossings(layer: string, forbidden: string[]): string[] {
  return sourceFiles(join(srcRoot, layer)).flatMap((file) =>
    importsOf(file, readFileSync(file, "utf8"))
      .filter((target) => forbidden.some((name) => target === name || target.startsWith(name + "/")))
      .map((target) => relative(srcRoot, file) + " -> " + target),
  );
}

describe("module boundaries", () => {
  test.each(rules)("$layer imports none of $forbidden", ({ layer, forbidden }) => {
    expect(crossings(layer, forbidden)).toEqual([]);
  });

  test("every kind of import is seen", () => {
    const file = join(srcRoot, "core/example.ts");
    const text = [
      'import { a } from "../voice/voiceRoom";',
      'import type { B } from "../desktop/bridgeClient";',
      'export { c } from "../voice/voiceStore";',
      'const d = await import("../voice/micPipeline");',
      'import { e } from "./appStore";',
      'import f from "react";',
    ].join("\n");
    expect(importsOf(file, text)).toEqual([
      "voice/voiceRoom",
      "desktop/bridgeClient",
      "voice/voiceStore",
      "voice/micPipeline",
      "core/appStore",
    ]);
  });
});
