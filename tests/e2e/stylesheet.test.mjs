// The built stylesheet as a person sees it in a browser: the five accent themes, the typeface,
// the narrow-window rule, the desktop title-bar strip, hover-only controls, the stacking of
// overlays and the stage's tile sizes. The page is a fixture of the main view's markup served
// on loopback with the production stylesheet and the shipped settings module that applies the theme.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "./lib/chromium.mjs";
import { SIDE_BY_SIDE } from "./lib/webPage.mjs";
import { pngPixels } from "./lib/pngImage.mjs";

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const webRoot = join(repoRoot, "web");
const screenshotFolder = join(repoRoot, "build/screenshots");
const fixturePath = join(dirname(fileURLToPath(import.meta.url)), "fixtures/stylesheet-page.html");
const requireFromWeb = createRequire(join(webRoot, "package.json"));


let outDir;
let server;
let baseUrl;
let browser;

function buildFrontEnd() {
  const dir = mkdtempSync(join(tmpdir(), "velmora-stylesheet-"));
  const viteBin = join(dirname(requireFromWeb.resolve("vite/package.json")), "bin/vite.js");
  const result = spawnSync(
    process.execPath,
    [viteBin, "build", "--outDir", dir, "--emptyOutDir", "--logLevel", "error", ...SIDE_BY_SIDE],
    { cwd: webRoot, encoding: "utf8" },
  );
  if (result.status !== 0) throw new Error(`front-end build failed:\n${result.stdout}\n${result.stderr}`);
  return dir;
}

/** The shipped settings module, bundled for the page: it exports the one `applyTheme`. */
function themeModuleSource() {
  const requireFromVite = createRequire(requireFromWeb.resolve("vite/package.json"));
  const esbuild = requireFromVite("esbuild");
  const result = esbuild.buildSync({
    entryPoints: [join(webRoot, "src/core/settingsModule.ts")],
    bundle: true,
    format: "esm",
    target: "es2021",
    write: false,
    logLevel: "error",
    define: { "import.meta.env": "{}" },
  });
  return result.outputFiles[0].text;
}

const mediaTypes = {
  ".css": "text/css",
  ".js": "text/javascript",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
};

function startServer(dist) {
  const builtPage = readFileSync(join(dist, "index.html"), "utf8");
  const stylesheet = /href="(\/assets\/[^"]+\.css)"/.exec(builtPage)?.[1];
  if (!stylesheet) throw new Error("the built page links no stylesheet");
  const page = readFileSync(fixturePath, "utf8").replace("%STYLESHEET%", stylesheet);
  const themeModule = themeModuleSource();
  const assetsRoot = join(dist, "assets");

  return new Promise((resolveServer) => {
    const httpServer = createServer((request, response) => {
      const path = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
      const send = (status, type, body) => {
        response.writeHead(status, { "content-type": type, "cache-control": "no-store" });
        response.end(body);
      };
      if (path === "/") return send(200, "text/html; charset=utf-8", page);
      if (path === "/theme.js") return send(200, mediaTypes[".js"], themeModule);
      if (path.startsWith("/assets/")) {
        const file = normalize(join(dist, path));
        if (file.startsWith(assetsRoot) && existsSync(file) && statSync(file).isFile()) {
          return send(200, mediaTypes[extname(file)] ?? "application/octet-stream", readFileSync(file));
        }
      }
      send(404, "text/plain", "not found");
    });
    httpServer.listen(0, "127.0.0.1", () => resolveServer(httpServer));
  });
}

before(async () => {
  mkdirSync(screenshotFolder, { recursive: true });
  outDir = buildFrontEnd();
  server = await startServer(outDir);
  baseUrl = `http://127.0.0.1:${server.address().port}/`;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await new Promise((done) => (server ? server.close(done) : done()));
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

/** A fresh page on the fixture with its fonts loaded. */
async function openFixture({ width = 1280, height = 800 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const fontResponses = [];
  page.on("response", (response) => {
    if (response.url().endsWith(".woff2")) fontResponses.push({ url: response.url(), status: response.status() });
  });
  await page.goto(baseUrl);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
  await page.evaluate(() => document.fonts.ready);
  return { page, context, fontResponses };
}

/** Waits until every transition and every one-off animation has ended, so what is read or
 *  photographed is the resting look (endless ones, such as the typing dots, keep running). */
async function settle(page) {
  await page.evaluate(async () => {
    const finite = document
      .getAnimations()
      .filter((animation) => animation.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(finite.map((animation) => animation.finished.catch(() => {})));
  });
}

const rgb = ([r, g, b]) => `rgb(${r}, ${g}, ${b})`;
const rgba = ([r, g, b], alpha) => `rgba(${r}, ${g}, ${b}, ${alpha})`;

const green = { accent: [61, 220, 132], hi: [100, 232, 158], ink: [4, 21, 11] };
const themes = [
  { id: "green", ...green },
  { id: "blue", accent: [76, 157, 255], hi: [116, 179, 255], ink: [3, 16, 34] },
  { id: "violet", accent: [160, 123, 255], hi: [185, 156, 255], ink: [18, 8, 42] },
  { id: "orange", accent: [255, 138, 61], hi: [255, 164, 101], ink: [31, 12, 0] },
  { id: "white", accent: [242, 242, 242], hi: [255, 255, 255], ink: [10, 10, 10] },
];

/** The colours of the accent surfaces of the fixture, as the browser computes them. */
function readAccentSurfaces(page) {
  return page.evaluate(() => {
    const style = (selector, pseudo = null) => getComputedStyle(document.querySelector(selector), pseudo);
    return {
      primaryButton: style("#primary").backgroundColor,
      primaryButtonText: style("#primary").color,
      activeGuild: style(".guild-item.active .guild-icon").backgroundColor,
      activeGuildText: style(".guild-item.active .guild-icon").color,
      activeChannelBar: style("#row-active", "::before").backgroundColor,
      connectedChannelIcon: style("#row-voice .ch-icon").color,
      ownReactionBorder: style("#reaction-me").borderTopColor,
      ownReactionTint: style("#reaction-me").backgroundColor,
      ownReactionText: style("#reaction-me").color,
      mentionTint: style("#m-3").backgroundColor,
      mentionBar: style("#m-3", "::before").backgroundColor,
      mentionTagText: style(".mention-tag").color,
      sendButton: style("#send").backgroundColor,
      sendButtonText: style("#send").color,
      cameraOn: style(".vp-btn.on").backgroundColor,
      switchOn: style("#switch-on").backgroundColor,
      switchKnob: style("#switch-on", "::before").backgroundColor,
      logo: style(".guild-home rect").fill,
    };
  });
}

function expectedSurfaces({ accent, hi, ink }) {
  return {
    primaryButton: rgb(accent),
    primaryButtonText: rgb(ink),
    activeGuild: rgb(accent),
    activeGuildText: rgb(ink),
    activeChannelBar: rgb(accent),
    connectedChannelIcon: rgb(accent),
    ownReactionBorder: rgb(accent),
    ownReactionTint: rgba(accent, 0.12),
    ownReactionText: rgb(hi),
    mentionTint: rgba(accent, 0.06),
    mentionBar: rgb(accent),
    mentionTagText: rgb(hi),
    sendButton: rgb(accent),
    sendButtonText: rgb(ink),
    cameraOn: rgb(accent),
    switchOn: rgb(accent),
    switchKnob: rgb(ink),
    logo: rgb(accent),
  };
}

test("each accent theme recolours every accent surface at once, and unknown themes fall back to green", async () => {
  const { page, context } = await openFixture();
  try {
    await page.evaluate(() => {
      document.querySelector(".composer-wrap").insertAdjacentHTML(
        "beforeend",
        '<label class="check">Звуки интерфейса <input type="checkbox" id="switch-on" checked></label>',
      );
    });
    for (const theme of themes) {
      await page.evaluate((id) => window.velmoraTheme.applyTheme({ theme: id, glass: false }), theme.id);
      await settle(page);
      assert.deepEqual(await readAccentSurfaces(page), expectedSurfaces(theme), `theme ${theme.id}`);
      await page.screenshot({ path: join(screenshotFolder, `stylesheet-theme-${theme.id}.png`) });
    }
    // The settings module writes what it is given; the page still gets a complete accent.
    const fallbacks = [
      { name: "an unknown id", apply: () => window.velmoraTheme.applyTheme({ theme: "pink", glass: false }) },
      { name: "no attribute", apply: () => document.documentElement.removeAttribute("data-theme") },
    ];
    for (const fallback of fallbacks) {
      await page.evaluate(() => window.velmoraTheme.applyTheme({ theme: "violet", glass: false }));
      await page.evaluate(fallback.apply);
      await settle(page);
      assert.deepEqual(await readAccentSurfaces(page), expectedSurfaces(green), fallback.name);
    }
    // The neutral palette does not move with the theme.
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(10, 10, 10)");
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".sidebar")).backgroundColor), "rgb(16, 16, 16)");
  } finally {
    await context.close();
  }
});

test("the settings module lists the five themes and keeps no-glass in step with the glass setting", async () => {
  const { page, context } = await openFixture();
  try {
    const ids = await page.evaluate(() => window.velmoraTheme.ACCENT_THEMES);
    assert.deepEqual(ids, themes.map((theme) => theme.id));
    const root = () => ({
      theme: document.documentElement.getAttribute("data-theme"),
      noGlass: document.documentElement.classList.contains("no-glass"),
    });
    await page.evaluate(() => window.velmoraTheme.applyTheme({ theme: "blue", glass: false }));
    assert.deepEqual(await page.evaluate(root), { theme: "blue", noGlass: true });
    await page.evaluate(() => window.velmoraTheme.applyTheme({ theme: "orange", glass: true }));
    assert.deepEqual(await page.evaluate(root), { theme: "orange", noGlass: false });
  } finally {
    await context.close();
  }
});

test("text is drawn in the Inter variable face, Cyrillic and Latin alike", async () => {
  const { page, context, fontResponses } = await openFixture();
  try {
    const cdp = await context.newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
    const cases = [
      { selector: "#m-3 .msg-text", text: "Cyrillic and Latin message text" },
      { selector: ".main-header h2", text: "a heading at weight 800" },
      { selector: "#primary", text: "a button" },
    ];
    for (const { selector, text } of cases) {
      const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
      const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
      assert.ok(fonts.length > 0, text);
      for (const font of fonts) {
        assert.equal(font.familyName, "Inter", `${text}: ${JSON.stringify(fonts)}`);
        assert.equal(font.isCustomFont, true, `${text}: served by the page, not the system`);
      }
    }
    assert.ok(fontResponses.length >= 2, `font files fetched: ${JSON.stringify(fontResponses)}`);
    for (const response of fontResponses) assert.equal(response.status, 200, response.url);
  } finally {
    await context.close();
  }
});

test("the sign-in glow: an accent ellipse of 700 by 480 at 50% across and 30% down, gone at 65%", async () => {
  const background = [10, 10, 10];
  const tint = (accent, alpha) => accent.map((value, i) => background[i] + alpha * (value - background[i]));
  for (const [width, height] of [[1280, 800], [940, 560]]) {
    const { page, context } = await openFixture({ width, height });
    try {
      await page.evaluate(() =>
        document.body.insertAdjacentHTML(
          "beforeend",
          '<div class="auth" style="position: fixed; inset: 0; z-index: 10000"><div class="auth-bg"></div></div>',
        ),
      );
      for (const theme of [themes[0], themes[2]]) {
        await page.evaluate((id) => window.velmoraTheme.applyTheme({ theme: id, glass: false }), theme.id);
        await settle(page);
        const shot = pngPixels(await page.screenshot());
        const [x, y] = [width / 2, Math.round(height * 0.3)];
        // The tint falls evenly from 0.08 at the centre to nothing at 65% of each radius (455 and
        // 312 pixels out); the engine dithers the gradient by a level either way.
        const points = [
          { at: [x, y], alpha: 0.08 },
          { at: [x + 227, y], alpha: 0.04 },
          { at: [x - 227, y], alpha: 0.04 },
          { at: [x, y + 156], alpha: 0.04 },
          { at: [x + 340, y], alpha: 0.08 * (1 - 340 / 700 / 0.65) },
          { at: [x - 340, y], alpha: 0.08 * (1 - 340 / 700 / 0.65) },
          { at: [x, y + 240], alpha: 0.08 * (1 - 240 / 480 / 0.65) },
          { at: [x + 470, y], alpha: 0 },
          { at: [x, y + 330], alpha: 0 },
          { at: [x - 330, y - 220], alpha: 0 },
        ];
        for (const { at, alpha } of points) {
          const [px, py] = at;
          if (px < 0 || py < 0 || px >= width || py >= height) continue;
          const seen = shot.at(px, py);
          const expected = tint(theme.accent, alpha);
          assert.ok(
            seen.every((value, i) => Math.abs(value - expected[i]) <= 1.6),
            `${theme.id} ${width}x${height} at ${px},${py}: ${seen} for ${expected.map((v) => v.toFixed(1))}`,
          );
        }
      }
      await page.screenshot({ path: join(screenshotFolder, `stylesheet-sign-in-glow-${width}.png`) });
    } finally {
      await context.close();
    }
  }
});

test("the member list gives way at 1100 pixels and comes back at 1101", async () => {
  const cases = [
    { width: 1101, members: true, columns: [68, 236, 565, 232] },
    { width: 1100, members: true, columns: [72, 240, 788] },
    { width: 800, members: true, columns: [72, 240, 488] },
    // Without the member list the narrow rule does not apply.
    { width: 1000, members: false, columns: [68, 236, 696] },
  ];
  const { page, context } = await openFixture();
  try {
    for (const { width, members, columns } of cases) {
      await page.setViewportSize({ width, height: 800 });
      await page.evaluate((withMembers) => {
        document.querySelector(".app").classList.toggle("with-members", withMembers);
        document.querySelector(".members").hidden = !withMembers;
      }, members);
      const seen = await page.evaluate(() =>
        [".guildbar", ".sidebar", ".main", ".members"]
          .map((selector) => document.querySelector(selector).getBoundingClientRect())
          .filter((rect) => rect.width > 0)
          .map((rect) => Math.round(rect.width)),
      );
      assert.deepEqual(seen, columns, `width ${width}, member list ${members}`);
      const mainRight = await page.evaluate(() => document.querySelector(".main").getBoundingClientRect().right);
      assert.equal(Math.round(mainRight), width - (columns.length === 4 ? columns[3] : 0));
      if (width === 1100) await page.screenshot({ path: join(screenshotFolder, "stylesheet-narrow-1100.png") });
    }
  } finally {
    await context.close();
  }
});

test("the desktop class reserves the 32-pixel title-bar strip above the page, dialogs and settings", async () => {
  const { page, context } = await openFixture();
  try {
    const measure = () =>
      page.evaluate(() => {
        const top = (selector) => Math.round(document.querySelector(selector).getBoundingClientRect().top);
        const bottom = (selector) => Math.round(document.querySelector(selector).getBoundingClientRect().bottom);
        return { app: top(".app"), appBottom: bottom(".app"), dialog: top(".modal-back"), settings: top(".settings") };
      });
    await page.evaluate(() => {
      document.body.insertAdjacentHTML(
        "beforeend",
        '<div class="settings"><nav class="settings-nav"><button class="on">Голос и видео</button></nav>' +
          '<div class="settings-body"><div class="settings-inner"><h2>Голос и видео</h2></div></div></div>' +
          '<div class="modal-back"><div class="modal"><h2>Создать сервер</h2></div></div>',
      );
    });
    assert.deepEqual(await measure(), { app: 0, appBottom: 800, dialog: 0, settings: 0 }, "browser build");

    await page.evaluate(() => {
      document.documentElement.classList.add("desktop");
      document.body.insertAdjacentHTML(
        "afterbegin",
        '<div class="titlebar"><div class="tb-brand">Вельмора</div><div class="tb-spacer"></div>' +
          '<button class="tb-btn">–</button><button class="tb-btn">□</button><button class="tb-btn tb-close">✕</button></div>',
      );
    });
    assert.deepEqual(await measure(), { app: 32, appBottom: 800, dialog: 32, settings: 32 }, "desktop build");
    const bar = await page.evaluate(() => {
      const rect = document.querySelector(".titlebar").getBoundingClientRect();
      const hit = document.elementFromPoint(640, 16);
      return { top: rect.top, height: rect.height, width: rect.width, onTop: Boolean(hit?.closest(".titlebar")) };
    });
    assert.deepEqual(bar, { top: 0, height: 32, width: 1280, onTop: true });
    const closeButtonWidth = await page.evaluate(() => document.querySelector(".tb-close").getBoundingClientRect().width);
    assert.equal(closeButtonWidth, 46);
    await settle(page);
    await page.screenshot({ path: join(screenshotFolder, "stylesheet-desktop-dialog.png") });
  } finally {
    await context.close();
  }
});

test("hover-only controls appear on hover and cover the count without moving it", async () => {
  const { page, context } = await openFixture();
  try {
    const probe = () =>
      page.evaluate(() => {
        const centre = (element) => {
          const rect = element.getBoundingClientRect();
          return [rect.left + rect.width / 2, rect.top + rect.height / 2];
        };
        const badge = document.querySelector("#row-unread .badge");
        const count = document.querySelector("#row-voice .ch-count");
        const badgeRect = badge.getBoundingClientRect();
        return {
          badgeBox: [Math.round(badgeRect.left), Math.round(badgeRect.width)],
          badgeSeen: document.elementFromPoint(...centre(badge)) === badge,
          countSeen: document.elementFromPoint(...centre(count)) === count,
          rowActions: getComputedStyle(document.querySelector("#row-unread .row-actions")).opacity,
          hoverTime: getComputedStyle(document.querySelector("#m-2 .msg-hover-time")).visibility,
          messageActions: getComputedStyle(document.querySelector("#m-1 .msg-actions")).opacity,
          addReaction: getComputedStyle(document.querySelector("#m-1 .reaction.add")).opacity,
        };
      });
    const resting = await probe();
    assert.deepEqual(
      { ...resting, badgeBox: undefined },
      { badgeBox: undefined, badgeSeen: true, countSeen: true, rowActions: "0", hoverTime: "hidden", messageActions: "0", addReaction: "0" },
    );

    await page.hover("#row-unread .ch-name");
    await settle(page);
    const rowHovered = await probe();
    assert.equal(rowHovered.rowActions, "1");
    assert.equal(rowHovered.badgeSeen, false, "the row actions cover the unread count");
    assert.deepEqual(rowHovered.badgeBox, resting.badgeBox, "the count keeps its place");

    // A row without actions keeps its count visible on hover.
    await page.hover("#row-voice .ch-name");
    await settle(page);
    assert.equal((await probe()).countSeen, true);

    await page.hover("#m-2 .msg-text");
    await settle(page);
    assert.equal((await probe()).hoverTime, "visible", "a grouped message shows its time on hover");

    await page.hover("#m-1 .msg-text");
    await settle(page);
    const messageHovered = await probe();
    assert.equal(messageHovered.messageActions, "1");
    assert.equal(messageHovered.addReaction, "1");
    assert.equal(messageHovered.hoverTime, "hidden");
  } finally {
    await context.close();
  }
});

test("overlays stack in their order wherever they sit in the page", async () => {
  // Lowest first; each is dropped into the container the views put it in.
  const layers = [
    { name: "emoji popover", parent: ".emoji-wrap", html: '<div class="emoji-pop"><button>😀</button></div>' },
    { name: "guild menu", parent: ".sidebar", html: '<div class="dropdown"><button>Пригласить друзей</button></div>' },
    { name: "file-drop overlay", parent: ".composer-wrap", html: '<div class="drop-overlay"><h2>Отпусти, чтобы загрузить</h2></div>' },
    { name: "reaction picker", parent: "#m-1", html: '<div class="reaction-picker"><div class="rp-quick"><button>👍</button></div></div>' },
    { name: "offline bar", parent: ".app", html: '<div class="offline-bar">Нет связи с сервером — переподключаемся…</div>' },
    { name: "status menu", parent: ".up-me-wrap", html: '<div class="status-menu"><button>В сети</button></div>' },
    { name: "dialog", parent: "body", html: '<div class="modal-back"><div class="modal"><h2>Пригласить</h2></div></div>' },
    { name: "toast", parent: "body", html: '<div class="toast error">Сервер недоступен. Проверь адрес и интернет.</div>' },
    { name: "title bar", parent: "body", html: '<div class="titlebar"><div class="tb-brand">Вельмора</div></div>' },
    { name: "context menu", parent: "body", html: '<div class="ctx-menu"><button>Профиль</button></div>' },
    { name: "incoming call", parent: "body", html: '<div class="incoming-call"><b>Гоша</b></div>' },
    { name: "stream viewer", parent: "body", html: '<div class="viewer"><div class="viewer-name">Аня</div></div>' },
  ];
  const { page, context } = await openFixture();
  try {
    for (const layer of layers) {
      const onTop = await page.evaluate(({ parent, html }) => {
        const holder = document.createElement("div");
        holder.innerHTML = html;
        const element = holder.firstElementChild;
        // One shared spot for all of them, hit-testable (the drop overlay lets the mouse
        // through); their stacking is left as the stylesheet says.
        Object.assign(element.style, {
          position: "fixed", inset: "auto", left: "520px", top: "300px", width: "200px",
          height: "120px", margin: "0", transform: "none", animation: "none", pointerEvents: "auto",
        });
        document.querySelector(parent).append(element);
        return element.contains(document.elementFromPoint(620, 360));
      }, layer);
      assert.equal(onTop, true, `${layer.name} is above every lower layer`);
    }
  } finally {
    await context.close();
  }
});

test("stage tiles keep their sizes: one up to 860, two up to 640 each, a strip scrolls sideways", async () => {
  const { page, context } = await openFixture({ width: 1920, height: 1080 });
  try {
    const showStage = (tilesClass, count) =>
      page.evaluate(
        ({ tilesClass, count }) => {
          document.querySelector(".app").classList.remove("with-members");
          document.querySelector(".members").hidden = true;
          const tiles = Array.from(
            { length: count },
            (_, index) =>
              `<div class="tile${index === 0 ? " speaking" : ""}"><div class="tile-avatar">Участник ${index + 1}</div>` +
              `<div class="tile-label">Участник ${index + 1}</div></div>`,
          ).join("");
          document.querySelector(".main").innerHTML =
            '<section class="stage"><div class="main-header"><h2>Болталка</h2></div>' +
            `<div class="stage-body"><div class="tiles ${tilesClass}">${tiles}</div></div>` +
            '<div class="stage-controls"><button class="sc-btn off">М</button><button class="sc-btn active">К</button>' +
            '<span class="sc-sep"></span><button class="sc-btn hang">✆</button></div></section>';
          const grid = document.querySelector(".tiles");
          return {
            widths: [...document.querySelectorAll(".tile")].map((tile) => Math.round(tile.getBoundingClientRect().width)),
            scrollsSideways: grid.scrollWidth > grid.clientWidth,
          };
        },
        { tilesClass, count },
      );
    const one = await showStage("n1", 1);
    assert.deepEqual(one.widths, [860]);
    const two = await showStage("n2", 2);
    assert.deepEqual(two.widths, [640, 640]);
    const strip = await showStage("n9 strip", 9);
    assert.deepEqual(new Set(strip.widths), new Set([220]));
    assert.equal(strip.scrollsSideways, true);
    const many = await showStage("n6", 6);
    for (const width of many.widths) assert.ok(width >= 300, `grid tile ${width}px wide`);
    await page.screenshot({ path: join(screenshotFolder, "stylesheet-stage.png") });
  } finally {
    await context.close();
  }
});
