// The layers of the front end: the client core knows nothing of the voice room or the desktop
// host, the desktop bridge knows nothing of the voice room (the voice room uses it), and none of
// these plain modules knows the views. Modules above a layer hand it what it needs at start-up
// instead. Tests may reach across, to drive a layer together with the ones above it. The test
// support beside the source tree (web/testing) is for tests only.
import { describe, expect, test } from "vitest";
import { existsSync, readdirSync, readFileSync } from "node:fs";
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

/** The file an import names, with the extension the bundler would try; null when it is none of ours. */
function resolvedFile(from: string, name: string): string | null {
  const base = resolve(dirname(from), name);
  return [base + ".ts", base + ".tsx"].find((candidate) => existsSync(candidate)) ?? null;
}

/** Every circle of imports among the product's modules, each as the files on it. */
function importCircles(): string[][] {
  const graph = new Map<string, string[]>();
  for (const file of sourceFiles(srcRoot)) {
    const info = ts.preProcessFile(readFileSync(file, "utf8"), true, true);
    const targets = info.importedFiles
      .map((imported) => imported.fileName)
      .filter((name) => name.startsWith("."))
      .map((name) => resolvedFile(file, name))
      .filter((target): target is string => target !== null);
    graph.set(file, targets);
  }
  // Tarjan's strongly connected components: a component of more than one file is a circle.
  let next = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const circles: string[][] = [];
  const visit = (file: string) => {
    index.set(file, next);
    low.set(file, next);
    next += 1;
    stack.push(file);
    for (const target of graph.get(file) ?? []) {
      if (!index.has(target)) {
        visit(target);
        low.set(file, Math.min(low.get(file)!, low.get(target)!));
      } else if (stack.includes(target)) {
        low.set(file, Math.min(low.get(file)!, index.get(target)!));
      }
    }
    if (low.get(file) !== index.get(file)) return;
    const component: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      component.push(relative(srcRoot, member));
    } while (member !== file);
    if (component.length > 1) circles.push(component.sort());
  };
  for (const file of graph.keys()) if (!index.has(file)) visit(file);
  return circles;
}

describe("module boundaries", () => {
  test("no modules import each other in a circle", () => {
    expect(importCircles()).toEqual([]);
  });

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
