import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { ApiError, errorTexts } from "../http/apiError.ts";
import { handled, type RequestContext } from "../http/router.ts";
import { resolveInside, sendFile, typeForName } from "../http/staticFiles.ts";
import { param, type RouteGroup } from "./routeKit.ts";

export const WEB_PATH = "/app/";

// Tells the page to use the service that served it as its server (read by the page's serverApi).
export const SERVED_PAGE_MARK = '<meta name="vlm-server" content="same-origin">';

/**
 * The built front end for a second user in a browser: its start page at "/app/", and its files
 * where the build names them (from the root: "/assets/…", "/favicon.svg") as well as under "/app/".
 */
export const webRoutes: RouteGroup = (router, svc) => {
  const root = svc.config.webDir;
  if (!root) return;
  const noCache = { "cache-control": "no-cache" };

  const startPage = async (ctx: RequestContext): Promise<typeof handled> => {
    let page: string;
    try {
      page = await readFile(join(root, "index.html"), "utf8");
    } catch {
      throw new ApiError(404, errorTexts.notFound);
    }
    const text = page.includes("</head>") ? page.replace("</head>", `  ${SERVED_PAGE_MARK}\n  </head>`) : SERVED_PAGE_MARK + page;
    ctx.res.writeHead(200, {
      "content-type": "text/html; charset=utf-8",
      "content-length": Buffer.byteLength(text),
      ...noCache,
    });
    ctx.res.end(ctx.req.method === "HEAD" ? undefined : text);
    return handled;
  };
  const file = (relative: string) => (ctx: RequestContext) => {
    const path = resolveInside(root, relative);
    return sendFile(ctx.req, ctx.res, path, { "content-type": typeForName(path), ...noCache });
  };

  router.add("GET", "/app", (ctx) => {
    ctx.res.writeHead(301, { location: WEB_PATH, "content-length": "0" });
    ctx.res.end();
    return handled;
  });
  router.add("GET", "/app/*path", (ctx) => {
    const path = param(ctx, "path");
    if (path === "" || path === "index.html") return startPage(ctx);
    return file(path)(ctx);
  });
  router.add("GET", "/assets/*path", (ctx) => file("assets/" + param(ctx, "path"))(ctx));
  router.add("GET", "/favicon.svg", file("favicon.svg"));
};
