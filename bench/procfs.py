"""Processes and their memory, read from /proc."""
import os


def _stat_fields(pid):
    """The fields of /proc/<pid>/stat from the third (state) on, or None when the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rfind(")") + 2:].split()


def start_time(pid):
    """When the process started, in clock ticks since boot: with the pid, it names one process."""
    fields = _stat_fields(pid)
    return int(fields[19]) if fields else None


def process_group(pid):
    fields = _stat_fields(pid)
    return int(fields[2]) if fields else None


def tree(root):
    """The process and every process below it, the root first."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = _stat_fields(entry)
            if fields:
                children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop(0)
        found.append(pid)
        todo.extend(sorted(children.get(pid, [])))
    return found


def _kib(path, key):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0  # gone, or a zombie


def rss_kib(pid):
    return _kib(f"/proc/{pid}/status", "VmRSS:")


def pss_kib(pid):
    return _kib(f"/proc/{pid}/smaps_rollup", "Pss:")
