"""The report: the tables, the goals and every repetition, as Markdown."""
from dataclasses import dataclass

from .cases import (BARE, BIG_PAGE_BYTES, FPM, LIGHTTPD, LOAD_CASES, APP_CASES, APP_SERVERS, NGINX, NGINX_WORKERS, PAGE_SERVERS, PAGEWICK,
                    PHP_S, SERVERS, SLEEP_CLIENTS)
from .results import median

PEERS = (NGINX, LIGHTTPD, PHP_S, FPM)
MEMORY_BOUND_MIB = 64
# The whole tree at rest before the pool of warm workers: php-cgi's master and 4 idle children.
REST_PSS_BOUND_MIB = 28.4

MOMENTS = {"rest": "at rest", "after": "after the load", "minute": "a minute after the load"}


def sleep_seconds(results, server):
    runs = results.sleeps.get(server)
    return median([seconds for seconds, _ in runs]) if runs else None


def fmt(value, digits=None):
    if value is None:
        return "—"
    if digits is None:
        digits = 0 if value >= 100 else 1 if value >= 10 else 2
    return f"{value:,.{digits}f}"


def ratio(ours, theirs):
    if ours is None or theirs is None or theirs == 0:
        return None
    return ours / theirs


def markdown_table(header, rows, left=1):
    """left: how many columns, from the first, are text; the others are right-aligned."""
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join(["---"] * left + ["---:"] * (len(header) - left)) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def load_table(results):
    header = ["Case"]
    for server in SERVERS:
        header += [f"{server} req/s", f"{server} p99 ms"]
    header += [f"{PAGEWICK} / {peer}" for peer in PEERS]
    rows = []
    for case in LOAD_CASES + APP_CASES:
        if case.key not in results.load:
            continue
        row = [case.label]
        for server in SERVERS:
            row += [fmt(results.rate(case.key, server)), fmt(results.p99_ms(case.key, server))]
        ours = results.rate(case.key, PAGEWICK)
        row += [fmt(ratio(ours, results.rate(case.key, peer)), 2) for peer in PEERS]
        rows.append(row)
    return markdown_table(header, rows) if rows else ""


def php_time_table(results):
    """The applications' cases: the mean latency the client saw beside the mean time inside PHP (from the request's start
    in PHP to its last shutdown function, work after the answer included)."""
    rows = []
    for case in APP_CASES:
        if case.key not in results.load:
            continue
        row = [case.label]
        for server in APP_SERVERS:
            inside = median(results.php_ms.get(case.key, {}).get(server, []))
            row += [fmt(results.mean_ms(case.key, server)), fmt(inside)]
        rows.append(row)
    header = ["Case"] + [f"{s} {what}" for s in APP_SERVERS for what in ("latency ms", "inside PHP ms")]
    return markdown_table(header, rows) if rows else "not measured"


def other_table(results):
    columns = (*PEERS, BARE)
    rows = []

    def add(label, unit, values):
        if any(v is not None for v in values.values()):
            ours = values.get(PAGEWICK)
            rows.append([label, unit, fmt(ours)] + [fmt(values.get(c)) for c in columns]
                        + [fmt(ratio(ours, values.get(c)), 2) for c in columns])

    if "hello-c1" in results.load:
        add("hello page, 1 client, mean latency under wrk (lower is better)", "ms",
            {s: results.mean_ms("hello-c1", s) for s in PAGE_SERVERS})
    add("100 MiB file, one download", "MiB/s", {s: median(v) for s, v in results.downloads.items()})
    add("hello page, one request at a time, alternating with bare php-cgi runs (lower is better)", "ms",
        {s: median(v) for s, v in results.floor.items()})
    add(f"{SLEEP_CLIENTS} one-second pages at once, until the last answer (lower is better)", "s",
        {s: sleep_seconds(results, s) for s in PAGE_SERVERS})
    for moment, words in MOMENTS.items():
        memory = results.memory.get(moment, {})
        add(f"memory {words}, PSS summed over the process tree (lower is better)", "MiB",
            {s: m.tree_pss / 1024 for s, m in memory.items()})
        add(f"memory {words}, RSS summed over the process tree (lower is better)", "MiB",
            {s: m.tree_rss / 1024 for s, m in memory.items()})
        add(f"memory {words}, RSS of the server process alone (lower is better)", "MiB",
            {s: m.process_rss / 1024 for s, m in memory.items()})
    if results.big_page:
        add("peak RSS of the server process alone while one page writes 1 GiB (lower is better)", "MiB",
            {PAGEWICK: results.big_page.rss_peak / 1024})
    header = ["Figure", "Unit", PAGEWICK, *columns] + [f"{PAGEWICK} / {c}" for c in columns]
    return markdown_table(header, rows, left=2) if rows else ""


@dataclass
class Goal:
    goal: str
    figure: str
    bound: str
    met: object  # True, False, or None when it is only for reference or was not measured

    def row(self):
        return [self.goal, self.figure, self.bound, {True: "yes", False: "no", None: "—"}[self.met]]


def goals(results):
    found = []

    def compare(goal, unit, ours, theirs, bound, at_least):
        r = ratio(ours, theirs)
        if r is None:
            found.append(Goal(goal, "not measured", "—", None))
            return
        figure = f"{r:.2f} ({fmt(ours)} / {fmt(theirs)} {unit})"
        if bound is None:
            found.append(Goal(goal, figure, "for reference", None))
        else:
            met = r >= bound if at_least else r <= bound
            found.append(Goal(goal, figure, f"{'≥' if at_least else '≤'} {bound:.2f}", met))

    for clients in (8, 64):
        key = f"1k-c{clients}"
        compare(f"1 KiB file, {clients} clients: requests/s, Pagewick / nginx ({NGINX_WORKERS} workers)",
                "req/s", results.rate(key, PAGEWICK), results.rate(key, NGINX), 1.0, True)
        compare(f"1 KiB file, {clients} clients: p99 latency, Pagewick / nginx", "ms",
                results.p99_ms(key, PAGEWICK), results.p99_ms(key, NGINX), 2.0, False)
    compare("1 KiB file, 1 client: requests/s, Pagewick / nginx", "req/s",
            results.rate("1k-c1", PAGEWICK), results.rate("1k-c1", NGINX), 0.95, True)
    compare("hello page, 1 client: mean latency, Pagewick / lighttpd + php-cgi", "ms",
            results.mean_ms("hello-c1", PAGEWICK), results.mean_ms("hello-c1", LIGHTTPD), 0.25, False)
    compare("hello page, 8 clients: requests/s, Pagewick / lighttpd + php-cgi", "req/s",
            results.rate("hello-c8", PAGEWICK), results.rate("hello-c8", LIGHTTPD), 1.5, True)

    compare("hello page, 1 client: mean latency, Pagewick / php -S", "ms",
            results.mean_ms("hello-c1", PAGEWICK), results.mean_ms("hello-c1", PHP_S), 2.0, False)
    compare("hello page, 8 clients: requests/s, Pagewick / nginx + PHP-FPM", "req/s",
            results.rate("hello-c8", PAGEWICK), results.rate("hello-c8", FPM), 1.0, True)
    compare("50 KiB page, 8 clients: requests/s, Pagewick / nginx + PHP-FPM", "req/s",
            results.rate("build-c8", PAGEWICK), results.rate("build-c8", FPM), None, True)
    compare("1 KiB file, 64 clients, kept connections: requests/s, Pagewick / nginx", "req/s",
            results.rate("kept-1k-c64", PAGEWICK), results.rate("kept-1k-c64", NGINX), 1.0, True)
    compare("hello page, 8 clients, kept connections: requests/s, Pagewick / nginx + PHP-FPM", "req/s",
            results.rate("kept-hello-c8", PAGEWICK), results.rate("kept-hello-c8", FPM), 1.0, True)
    compare("hello page, 1 client, kept connections: mean latency, Pagewick / nginx + PHP-FPM", "ms",
            results.mean_ms("kept-hello-c1", PAGEWICK), results.mean_ms("kept-hello-c1", FPM), 1.0, False)
    # Ahead of every peer: short tails, large files at nginx's speed, memory after the load.
    compare("hello page, 1 client: mean latency, Pagewick / php -S (ahead)", "ms",
            results.mean_ms("hello-c1", PAGEWICK), results.mean_ms("hello-c1", PHP_S), 1.15, False)
    compare("hello page, 8 clients: requests/s, Pagewick / php -S", "req/s",
            results.rate("hello-c8", PAGEWICK), results.rate("hello-c8", PHP_S), 1.0, True)
    compare("hello page, 8 clients: requests/s, Pagewick / nginx + PHP-FPM (ahead)", "req/s",
            results.rate("hello-c8", PAGEWICK), results.rate("hello-c8", FPM), 1.1, True)
    compare("hello page, 8 clients: p99 latency, Pagewick / nginx + PHP-FPM", "ms",
            results.p99_ms("hello-c8", PAGEWICK), results.p99_ms("hello-c8", FPM), 1.5, False)
    for clients in (1, 64):
        compare(f"1 MiB file, {clients} client{'s' if clients > 1 else ''}: requests/s, Pagewick / nginx", "req/s",
                results.rate(f"1m-c{clients}", PAGEWICK), results.rate(f"1m-c{clients}", NGINX), 0.95, True)
    compare("100 MiB file, one download: MiB/s, Pagewick / nginx", "MiB/s",
            median(results.downloads.get(PAGEWICK, [])), median(results.downloads.get(NGINX, [])), 0.95, True)
    after = results.memory.get("after", {})
    compare("memory after the load: PSS of the whole tree, Pagewick / nginx + PHP-FPM", "MiB",
            after[PAGEWICK].tree_pss / 1024 if PAGEWICK in after else None,
            after[FPM].tree_pss / 1024 if FPM in after else None, 2.0, False)
    for case in APP_CASES:
        if not case.keep_alive:
            compare(f"{case.label}: requests/s, Pagewick / nginx + PHP-FPM", "req/s",
                    results.rate(case.key, PAGEWICK), results.rate(case.key, FPM), 1.0, True)
    seconds = sleep_seconds(results, PAGEWICK)
    right = [r for _, r in results.sleeps.get(PAGEWICK, [])]
    found.append(Goal(f"{SLEEP_CLIENTS} one-second pages at once: until the last answer",
                      "not measured" if seconds is None else f"{seconds:.2f} s, {min(right)} of {SLEEP_CLIENTS} right",
                      "≤ 2.00 s, all right", None if seconds is None else seconds <= 2.0 and min(right) == SLEEP_CLIENTS))
    for moment in ("rest", "minute"):
        memory = results.memory.get(moment, {}).get(PAGEWICK)
        found.append(Goal(f"memory {MOMENTS[moment]}: PSS of Pagewick's whole tree",
                          "not measured" if memory is None else f"{memory.tree_pss / 1024:.1f} MiB",
                          f"≤ {REST_PSS_BOUND_MIB} MiB", None if memory is None else
                          memory.tree_pss / 1024 <= REST_PSS_BOUND_MIB * (1.0 if moment == "rest" else 1.1)))

    compare("hello page, 8 clients, php-xdebug enabled, no trigger: requests/s, Pagewick with / without", "req/s",
            xdebug_rate(results, PAGEWICK, "with"), xdebug_rate(results, PAGEWICK, "without"), 0.98, True)
    goal = "one page writing 1 GiB: peak RSS of the Pagewick process (php-cgi not counted)"
    big = results.big_page
    if big is None:
        found.append(Goal(goal, "not measured", "—", None))
    else:
        whole = big.received == BIG_PAGE_BYTES
        found.append(Goal(goal, f"{big.rss_peak / 1024:.1f} MiB; {big.received:,} bytes received",
                          f"< {MEMORY_BOUND_MIB} MiB, all {BIG_PAGE_BYTES:,} bytes received",
                          whole and big.rss_peak < MEMORY_BOUND_MIB * 1024))
    return found


def xdebug_rate(results, server, state):
    return median([r.rate for r in results.xdebug.get(server, {}).get(state, [])])


def xdebug_table(results):
    rows = []
    for server, states in results.xdebug.items():
        without, with_ = xdebug_rate(results, server, "without"), xdebug_rate(results, server, "with")
        r = ratio(with_, without)
        rows.append([server, fmt(without), fmt(with_), "—" if r is None else f"{r:.2f}",
                     results.xdebug_loaded.get(server, "?")])
    return markdown_table(["Server", "without php-xdebug, req/s", "with php-xdebug enabled, req/s",
                           "with / without", "a page says Xdebug is"], rows)


def goals_table(found):
    return markdown_table(["Goal", "Figure", "Bound", "Met"], [g.row() for g in found], left=4)


def repetitions(results, floor_runs):
    rows = []
    for case in LOAD_CASES + APP_CASES:
        for server in SERVERS:
            runs = results.runs(case.key, server)
            if runs:
                rows.append([case.label, server, ", ".join(fmt(r.rate) for r in runs),
                             ", ".join(fmt(r.latency_mean_ms) for r in runs),
                             ", ".join(fmt(r.latency_p99_ms) for r in runs), str(results.errors(case.key, server))])
    lines = [markdown_table(["Case", "Server", "Requests/s", "Mean ms", "p99 ms",
                             "Errors (connect/read/write/timeout/non-2xx)"], rows, left=2)] if rows else []

    rows = []
    for server, values in results.downloads.items():
        rows.append(["100 MiB download", server, ", ".join(fmt(v) for v in values) + " MiB/s"])
    for server, values in results.sleeps.items():
        rows.append([f"{SLEEP_CLIENTS} one-second pages at once", server,
                     ", ".join(f"{seconds:.2f} s ({right} right)" for seconds, right in values)])
    for server, values in results.floor.items():
        what = "bare php-cgi run of the hello page" if server == BARE else "hello page, one request at a time"
        rows.append([what, server, ", ".join(fmt(v) for v in values) + f" ms (median of {floor_runs} rounds each)"])
    for moment, memory in results.memory.items():
        for server, m in memory.items():
            rows.append([f"memory {MOMENTS[moment]}", server,
                         f"{m.processes} process{'es' if m.processes > 1 else ''}: PSS {m.tree_pss:,} KiB, "
                         f"RSS {m.tree_rss:,} KiB, server process RSS {m.process_rss:,} KiB"])
    big = results.big_page
    if big:
        rows.append(["one page writing 1 GiB", PAGEWICK,
                     f"{big.received:,} bytes in {big.seconds:.1f} s; RSS {big.rss_before:,} KiB before, "
                     f"{big.rss_peak:,} KiB at the peak of {big.samples} samples"])
    if rows:
        lines += ["", markdown_table(["Figure", "Server", "Each repetition"], rows, left=3)]
    return "\n".join(lines)


def command_line(args):
    """The bench/run command that gives these options."""
    options = []
    if args.duration != 5:
        options.append(f"--duration {args.duration}")
    if args.reps != 3:
        options.append(f"--reps {args.reps}")
    if args.floor_runs != 20:
        options.append(f"--floor-runs {args.floor_runs}")
    if args.only:
        options.append(f"--only {args.only}")
    return " ".join(["bench/run"] + options)


def markdown(results, found, args):
    info = results.info
    sections = [
        "# Pagewick benchmark results",
        "",
        f"Run {info.date} on {info.machine}.",
        f"Command: `{command_line(args)}` — wrk {args.duration} s per case, {args.reps} repetition"
        f"{'s' if args.reps > 1 else ''}, servers in rotating order, median reported; every request on a new "
        "connection (`Connection: close`), wrk with 1 thread for 1 client and 2 threads otherwise.",
        f"Pagewick built from commit {info.source}; at rest {info.php_processes} php-cgi processes below it "
        f"(php-cgi managers and their idle children). nginx with `worker_processes {NGINX_WORKERS}`: "
        f"{info.nginx_workers} workers running.",
        f"Load average before / after: {info.load_before} / {info.load_after}.",
        f"Versions: {info.versions}.",
        "",
        "## Under load",
        "",
        "Requests per second and wrk's 99th percentile of latency (from sending the request to the whole "
        "answer), each the median over the repetitions. Ratios are Pagewick's requests per second / the peer's.",
        "",
        load_table(results),
        "",
        "## Real applications: MediaWiki and WordPress",
        "",
        "MediaWiki from Debian's package on SQLite, installed by its own installer, and WordPress from Debian's "
        "package on a MariaDB server of the run's own (over its socket), installed by its own wp_install(); "
        "Pagewick, php -S (4 workers) and nginx + PHP-FPM (Debian's pool) serve the same tree with the same "
        f"php.ini (Debian's php-cgi one, opcache on), wrk {2 * args.duration} s per case. Their rows are in the "
        "table above; here the mean latency wrk "
        "saw beside the mean time inside PHP, from the request's start in PHP to its last shutdown function, work "
        "after the answer included.",
        "",
        php_time_table(results),
        "",
        "## Other figures",
        "",
        "Ratios are Pagewick / peer: above 1 Pagewick serves more, except in the rows marked lower is better. "
        "PSS shares each page among the processes that map it; RSS counts it in every one.",
        "",
        other_table(results),
        "",
        "## php-xdebug enabled",
        "",
        "hello at 8 clients, no request asking for a debugger, without php-xdebug enabled and with it enabled "
        "for every PHP program of the machine (phpenmod), interleaved per repetition; medians. The machine "
        "is left without it afterwards.",
        "",
        xdebug_table(results) if results.xdebug else "not measured",
        "",
        "## Goals",
        "",
        goals_table(found),
        "",
        "## Each repetition",
        "",
        repetitions(results, args.floor_runs),
        "",
        f"Pagewick's exit status after SIGTERM: {info.pagewick_exit}.",
        "",
    ]
    return "\n".join(sections)
