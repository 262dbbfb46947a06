import { join } from "node:path";
import { ApiError, errorTexts } from "../http/apiError.ts";
import { resolveInside, sendFile, typeForName } from "../http/staticFiles.ts";
import { param, type RouteGroup } from "./routeKit.ts";

// Types a browser may show in place; anything else is offered as a download, so that an
// uploaded page or script never runs under the service's origin.
const INLINE_TYPE = /^(image\/(png|jpeg|gif|webp|avif|bmp)|audio\/[a-z0-9.+-]+|video\/[a-z0-9.+-]+|text\/plain|application\/pdf)$/;

export const fileRoutes: RouteGroup = (router, svc) => {
  router.add("GET", "/api/info", () => ({ name: svc.config.appName }));

  router.add("GET", "/files/:stem", (ctx) => {
    const url = `/files/${param(ctx, "stem")}`;
    const upload = svc.store.data.uploads[url];
    if (!upload) throw new ApiError(404, errorTexts.notFound);
    const inline = INLINE_TYPE.test(upload.mime);
    return sendFile(ctx.req, ctx.res, join(svc.config.filesDir, upload.stored_name), {
      "content-type": inline ? upload.mime : "application/octet-stream",
      "content-disposition": `${inline ? "inline" : "attachment"}; filename*=UTF-8''${encodeURIComponent(upload.name)}`,
      "x-content-type-options": "nosniff",
      "cache-control": "public, max-age=31536000, immutable",
    });
  });

  router.add("GET", "/updates/*path", (ctx) => {
    const root = svc.config.updatesDir;
    // Without a folder of releases there is no update to offer: the manifest answers "none"
    // (204), as an update check reads it, so a program pointed here shows no failed check.
    if (!root && param(ctx, "path") === "latest.json") return undefined;
    if (!root) throw new ApiError(404, errorTexts.notFound);
    const path = resolveInside(root, param(ctx, "path"));
    return sendFile(ctx.req, ctx.res, path, {
      "content-type": typeForName(path),
      // A new release must be seen by the next check, never a cached manifest.
      "cache-control": "no-store",
    });
  });
};
