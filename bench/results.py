"""What one run measured."""
import statistics
from dataclasses import dataclass, field


@dataclass
class WrkErrors:
    connect: int = 0
    read: int = 0
    write: int = 0
    timeout: int = 0
    non2xx: int = 0  # answers with a status outside 2xx and 3xx

    def __add__(self, other):
        return WrkErrors(self.connect + other.connect, self.read + other.read, self.write + other.write,
                         self.timeout + other.timeout, self.non2xx + other.non2xx)

    def __str__(self):
        return f"{self.connect}/{self.read}/{self.write}/{self.timeout}/{self.non2xx}"


@dataclass
class WrkRun:
    """One wrk run of one case against one server."""
    requests: int
    seconds: float
    bytes: int
    latency_mean_ms: float
    latency_p50_ms: float
    latency_p99_ms: float
    latency_max_ms: float
    errors: WrkErrors

    @property
    def rate(self):
        return self.requests / self.seconds if self.seconds > 0 else 0.0


@dataclass
class Memory:
    """A server's memory at one moment, in KiB."""
    tree_pss: int     # proportional set size summed over the server and every process below it
    tree_rss: int     # resident size summed likewise; shared pages count once per process
    process_rss: int  # resident size of the server's own process
    processes: int


@dataclass
class BigPage:
    """One page writing 1 GiB, fetched once while the server process's resident size is sampled."""
    received: int       # body bytes
    rss_before: int     # KiB
    rss_peak: int       # KiB
    samples: int
    seconds: float


@dataclass
class RunInfo:
    date: str
    machine: str
    versions: str
    source: str
    load_before: str
    load_after: str = "?"
    nginx_workers: int = 0
    php_processes: int = 0  # below Pagewick at rest: php-cgi's master and its idle children
    pagewick_exit: object = None


@dataclass
class Results:
    info: RunInfo
    load: dict = field(default_factory=dict)       # case key -> server -> [WrkRun] per repetition
    downloads: dict = field(default_factory=dict)  # server -> [MiB/s] per repetition
    floor: dict = field(default_factory=dict)      # server or BARE -> [median ms of the rounds] per repetition
    memory: dict = field(default_factory=dict)     # "rest", "after" or "minute" -> server -> Memory
    sleeps: dict = field(default_factory=dict)     # server -> [(seconds, right answers)] per repetition
    # server -> "without" or "with" php-xdebug enabled -> [WrkRun] per repetition, hello at 8 clients
    xdebug: dict = field(default_factory=dict)
    xdebug_loaded: dict = field(default_factory=dict)  # server -> what xdebug.php said with php-xdebug enabled
    big_page: BigPage = None
    # case key -> server -> [mean ms inside PHP per request, or None] per repetition (the applications' cases)
    php_ms: dict = field(default_factory=dict)

    def runs(self, key, server):
        return self.load.get(key, {}).get(server, [])

    def rate(self, key, server):
        return median([r.rate for r in self.runs(key, server)])

    def p99_ms(self, key, server):
        return median([r.latency_p99_ms for r in self.runs(key, server)])

    def mean_ms(self, key, server):
        return median([r.latency_mean_ms for r in self.runs(key, server)])

    def errors(self, key, server):
        total = WrkErrors()
        for r in self.runs(key, server):
            total += r.errors
        return total


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None
