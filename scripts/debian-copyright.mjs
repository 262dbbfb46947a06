// Prints the Debian package's copyright file in the machine-readable format: the program's own
// code first, then every JavaScript package and font that the front end embedded in the program
// bundles, with the licence text each of them ships.
// Usage: node scripts/debian-copyright.mjs <maintainer> <year>
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join, relative, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const [maintainer, year] = process.argv.slice(2);
if (!maintainer || !year) {
  console.error("usage: debian-copyright.mjs <maintainer> <year>");
  process.exit(2);
}

// Licences whose full text every Debian system has in /usr/share/common-licenses.
const commonLicenses = new Set(["Apache-2.0", "GPL-2", "GPL-3", "LGPL-2.1", "LGPL-3", "MPL-1.1", "MPL-2.0", "CC0-1.0"]);

/** One paragraph field's value laid out as continuation lines (blank lines become " ."). */
function continuation(text) {
  return text
    .replace(/\r\n?/g, "\n")
    .replace(/\t/g, "    ")
    .trim()
    .split("\n")
    .map((line) => (line.trim() === "" ? " ." : ` ${line.trimEnd()}`))
    .join("\n");
}

/** An npm licence expression in the copyright format's syntax: "(A AND B)" → "A and B". */
function licenseExpression(spdx) {
  return spdx.replace(/[()]/g, "").replace(/ AND /g, " and ").replace(/ OR /g, " or ").trim();
}

function licenseFile(folder) {
  const name = readdirSync(folder).find((entry) => /^(licen[cs]e|copying)(\b|[-._])/i.test(entry));
  return name ? readFileSync(join(folder, name), "utf8") : null;
}

function copyrightHolders(text, manifest) {
  const lines = (text ?? "")
    .split("\n")
    .map((line) => line.trim())
    // Holders' lines, not the licence's own sentences about copyright ("Copyright license to
    // reproduce", "[yyyy] [name of copyright owner]", "the above copyright notice").
    .filter((line) => /^copyright\b/i.test(line) && !/notice|holders? (and|nor)|license to|\[yyyy\]|owner\]/i.test(line))
    .map((line) => line.replace(/^copyright\s*(\(c\)|©)?\s*/i, "").trim())
    .filter(Boolean);
  if (lines.length > 0) return [...new Set(lines)];
  const author = typeof manifest.author === "string" ? manifest.author : manifest.author?.name;
  return [author ?? `the ${manifest.name} authors`];
}

// The front end's run-time packages, as the workspace's lockfile resolved them. Type
// declarations never reach the bundle.
const folders = execFileSync("npm", ["ls", "--omit=dev", "--all", "--parseable", "-w", "web"], { cwd: root, encoding: "utf8" })
  .split("\n")
  .filter((folder) => folder.includes("node_modules") && existsSync(join(folder, "package.json")))
  .filter((folder) => !/node_modules\/(@types\/|csstype$|velmora-)/.test(folder));

const paragraphs = [
  [
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
    "Upstream-Name: Velmora",
    `Upstream-Contact: ${maintainer}`,
    "Comment: The program embeds its front end, which bundles the packages listed",
    " below; each is given with the licence text it ships.",
  ].join("\n"),
  // The program's own code: the MIT licence of LICENSE, which Debian calls Expat.
  [
    "Files: *",
    `Copyright: ${year} Velmora developers`,
    "License: Expat",
    continuation(readFileSync(join(root, "LICENSE"), "utf8").replace(/^MIT License\s*\n/, "")),
  ].join("\n"),
];
const referenced = new Set();
for (const folder of [...new Set(folders)].sort()) {
  const manifest = JSON.parse(readFileSync(join(folder, "package.json"), "utf8"));
  const spdx = typeof manifest.license === "string" ? manifest.license : "unknown";
  const names = licenseExpression(spdx).split(/ (?:and|or) /);
  const text = licenseFile(folder);
  const fields = [
    `Files: ${relative(root, folder)}/*`,
    `Copyright: ${copyrightHolders(text, manifest).join("\n ")}`,
    `Comment: ${manifest.name} ${manifest.version}`,
  ];
  if (names.every((name) => commonLicenses.has(name))) {
    names.forEach((name) => referenced.add(name));
    fields.push(`License: ${licenseExpression(spdx)}`);
  } else {
    const body = text ?? `${manifest.name} ships no licence text; its package declares ${spdx}.`;
    fields.push(`License: ${licenseExpression(spdx)}`, continuation(body));
  }
  paragraphs.push(fields.join("\n"));
}
for (const name of [...referenced].sort()) {
  paragraphs.push(`License: ${name}\n On Debian systems the full text of this licence is in\n /usr/share/common-licenses/${name}.`);
}
process.stdout.write(paragraphs.join("\n\n") + "\n");
