// Faults on the UDP path of one process, made with `tc` on "lo" of the loopback-only network
// namespace that media tests and benchmarks run in (root there). Only the process's own sockets
// are touched: its packets, in either direction, go to a class of their own that drops them or
// holds them to a rate; everything else (the signalling's TCP, other programs' media) passes.
import { execFileSync } from "node:child_process";

const tc = (...args) => execFileSync("tc", args, { stdio: ["ignore", "ignore", "pipe"] });

/** The local ports of the UDP sockets that process `pid` holds. */
export function udpPortsOf(pid) {
  const listing = execFileSync("ss", ["-uanpH"], { encoding: "utf8" });
  const ports = new Set();
  for (const line of listing.split("\n")) {
    if (!line.includes(`pid=${pid},`)) continue;
    const local = line.trim().split(/\s+/)[3] ?? "";
    const port = Number(local.slice(local.lastIndexOf(":") + 1));
    if (port > 0) ports.add(port);
  }
  return [...ports];
}

/**
 * Sends the packets from `ports` (and, unless `outgoingOnly`, to them) through a class of
 * `rateKbit` whose queue holds `queueBytes` (a router's buffer); with `drop` true through a class
 * that drops them all. One such fault at a time; `clearUdpFault` lifts it.
 */
export function setUdpFault({ ports, rateKbit = 1_000_000, queueBytes = 125_000, drop = false, outgoingOnly = false }) {
  if (ports.length === 0) throw new Error("no UDP port to put a fault on");
  tc("qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "99");
  tc("class", "add", "dev", "lo", "parent", "1:", "classid", "1:10", "htb", "rate", `${rateKbit}kbit`, "ceil", `${rateKbit}kbit`);
  if (drop) {
    tc("qdisc", "add", "dev", "lo", "parent", "1:10", "handle", "10:", "blackhole");
  } else {
    tc("qdisc", "add", "dev", "lo", "parent", "1:10", "handle", "10:", "bfifo", "limit", String(queueBytes));
  }
  for (const port of ports) {
    for (const side of outgoingOnly ? ["sport"] : ["sport", "dport"]) {
      tc("filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32", "match", "ip", "protocol", "17", "0xff", "match", "ip", side, String(port), "0xffff", "flowid", "1:10");
    }
  }
}

/** What went through the fault's queue so far: bytes and packets sent on, packets dropped, bytes waiting. */
export function udpFaultCounters() {
  const [leaf] = JSON.parse(execFileSync("tc", ["-s", "-j", "qdisc", "show", "dev", "lo", "parent", "1:10"], { encoding: "utf8" }));
  return { bytes: leaf?.bytes ?? 0, packets: leaf?.packets ?? 0, drops: leaf?.drops ?? 0, backlog: leaf?.backlog ?? 0 };
}

/** Lifts the fault; nothing when there is none. */
export function clearUdpFault() {
  try {
    tc("qdisc", "del", "dev", "lo", "root");
  } catch {
    // no fault was set
  }
}
