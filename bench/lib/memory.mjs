// Memory of the running program and its web engine's processes, as the kernel counts it, and of
// its pages as the engine counts it (over the DevTools protocol, see tests/e2e/lib/app.mjs).
//
//   const m = processMemory(app.proc.pid);   // { total: {pss, anon, ...}, kinds: {program: ..., renderer: ...} }
//   const p = await pageMemory(page);        // { heapUsed, heapTotal, nodes, listeners, documents }
//
// Sizes are KiB. PSS shares each shared page among the processes that map it, so the processes'
// figures add up to what the program costs the machine; anonymous memory (heaps, JS heaps, the
// engine's caches) is what grows when something is kept.
import { closeSync, openSync, readFileSync, readSync, readdirSync } from 'node:fs';

/** The process and all its descendants (the web engine's zygotes, renderers, GPU and utility processes). */
export function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      /* gone */
    }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

/** What a process of the program is: `program`, or the engine's `--type` (`renderer`, `gpu-process`,
 * `utility`, `zygote`). */
export function processKind(pid, root) {
  if (pid === root) return 'program';
  try {
    // The engine rewrites its processes' titles, so the arguments may be one space-separated string.
    const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    const type = /--type=(\S+?)(?:\0|\s|$)/.exec(cmdline)?.[1];
    const sub = type === 'utility' ? /--utility-sub-type=[\w.]*?(\w+)(?:\0|\s|$)/.exec(cmdline)?.[1] : null;
    return type ? (sub ? `utility:${sub}` : type) : 'other';
  } catch {
    return 'gone';
  }
}

const FIELDS = { Pss: 'pss', Pss_Anon: 'pssAnon', Anonymous: 'anon', Rss: 'rss', Swap: 'swap' };

/** One process's smaps_rollup figures in KiB (zero when it has gone). */
export function smaps(pid) {
  const out = { pss: 0, pssAnon: 0, anon: 0, rss: 0, swap: 0 };
  try {
    for (const m of readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').matchAll(/^(\w+):\s+(\d+) kB/gm))
      if (m[1] in FIELDS) out[FIELDS[m[1]]] = Number(m[2]);
  } catch {
    /* gone */
  }
  return out;
}

/**
 * The program's own anonymous memory split by mapping: the main malloc heap (`[heap]`, grown with
 * brk), the other anonymous mappings (thread arenas, large mallocs, thread stacks) and file-backed
 * PSS. The pages' JavaScript runs in the renderers, not here.
 */
export function programMappings(pid) {
  const out = { brkHeap: 0, otherAnon: 0, file: 0 };
  let text = '';
  try {
    text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return out;
  }
  let name = '';
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+(?:\s+(.*))?$/.exec(line);
    if (head) {
      name = head[1] ?? '';
      continue;
    }
    const m = /^(Pss|Anonymous):\s+(\d+) kB/.exec(line);
    if (!m) continue;
    const kib = Number(m[2]);
    if (m[1] === 'Anonymous') {
      if (name === '[heap]') out.brkHeap += kib;
      else if (!name.startsWith('/')) out.otherAnon += kib;
    } else if (name.startsWith('/')) out.file += kib;
  }
  return out;
}

/**
 * The pages the program's processes hold in memory, each counted once however many of them map it
 * (KiB): their resident set as one. PSS divides a shared page among every process that maps it,
 * so it falls while other programs load the same libraries (another copy of the web engine, say,
 * on a machine shared by several people); this figure does not depend on them. It is higher than
 * PSS alone would be by the library pages the program shares with the rest of the desktop. Reads
 * /proc/PID/pagemap, which needs root (null without the right to see frame numbers).
 */
export function uniqueResident(pids) {
  const frames = new Set();
  const entry = Buffer.alloc(8 * 4096);
  for (const pid of pids) {
    let text = '';
    let fd = -1;
    try {
      text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
      fd = openSync(`/proc/${pid}/pagemap`, 'r');
    } catch {
      if (fd >= 0) closeSync(fd);
      continue;
    }
    try {
      let range = null;
      for (const line of text.split('\n')) {
        const head = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
        if (head) {
          range = [parseInt(head[1], 16) / 4096, parseInt(head[2], 16) / 4096];
          continue;
        }
        const rss = /^Rss:\s+(\d+) kB/.exec(line);
        if (!rss || !range || rss[1] === '0') continue;
        for (let page = range[0]; page < range[1]; page += 4096) {
          const count = Math.min(4096, range[1] - page);
          const got = readSync(fd, entry, 0, count * 8, page * 8);
          for (let i = 0; i + 8 <= got; i += 8) {
            const v = entry.readBigUInt64LE(i);
            if (v >> 63n) frames.add(Number(v & ((1n << 55n) - 1n)));
          }
        }
      }
    } finally {
      closeSync(fd);
    }
  }
  return frames.has(0) ? null : frames.size * 4; // frame numbers read as 0 without the right to see them
}

/** CPU time a process has used so far, user and system, in ms (/proc/PID/stat counts 1/100 s). */
export function cpuMs(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) * 10; // utime, stime
  } catch {
    return 0; // gone
  }
}

/** Figures of every process of the program, summed per kind and in total. */
export function processMemory(root) {
  const total = { pss: 0, pssAnon: 0, anon: 0, rss: 0, swap: 0, processes: 0 };
  const kinds = {};
  for (const pid of descendants(root)) {
    const kind = processKind(pid, root);
    if (kind === 'gone') continue;
    const s = smaps(pid);
    kinds[kind] ??= { pss: 0, pssAnon: 0, anon: 0, rss: 0, swap: 0, processes: 0 };
    for (const k of Object.keys(s)) {
      kinds[kind][k] += s[k];
      total[k] += s[k];
    }
    kinds[kind].processes++;
    total.processes++;
  }
  total.unique = uniqueResident(descendants(root));
  return { total, kinds, program: programMappings(root) };
}

/**
 * A page's JavaScript heap and DOM as its renderer counts them. With `gc`, the page's garbage is
 * collected first, so the heap figure is what is still reachable.
 */
export async function pageMemory(page, { gc = false } = {}) {
  if (gc) await page.send('HeapProfiler.collectGarbage');
  const heap = await page.send('Runtime.getHeapUsage');
  const dom = await page.send('Memory.getDOMCounters');
  return {
    heapUsed: heap.usedSize / 1024,
    heapTotal: heap.totalSize / 1024,
    documents: dom.documents,
    nodes: dom.nodes,
    listeners: dom.jsEventListeners,
  };
}

export const mib = (kib) => (kib / 1024).toFixed(1);
