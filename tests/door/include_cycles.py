"""No cycle among the #include lines of one source folder: its files call
downwards only. Usage: include_cycles.py FOLDER [PREFIX]; PREFIX is how the
files include each other ("door/"). Exits 1 and names a cycle when one is
found. With --self-test, first checks that a made-up cycle is caught."""

import os
import re
import sys
import tempfile


def find_cycle(folder, prefix):
    """A list of files that include one another in a ring, or None."""
    edges = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith((".h", ".cpp")):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            included = re.findall(r'^\s*#\s*include\s+"%s([^"/]+)"' % re.escape(prefix), f.read(),
                                  re.M)
        edges[name] = [i for i in included if i != name]
    # A file's header and its own source are one unit: a.cpp including b.h
    # and b.cpp including a.h is a cycle of the units a and b.
    units = {}
    for name, includes in edges.items():
        unit = os.path.splitext(name)[0]
        units.setdefault(unit, set()).update(
            os.path.splitext(i)[0] for i in includes if os.path.splitext(i)[0] != unit)
    state, path = {}, []

    def visit(unit):
        state[unit] = "open"
        path.append(unit)
        for nxt in sorted(units.get(unit, ())):
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        path.pop()
        state[unit] = "done"
        return None

    for unit in sorted(units):
        if unit not in state:
            found = visit(unit)
            if found:
                return found
    return None


def self_test(prefix):
    with tempfile.TemporaryDirectory() as d:
        files = {"a.h": "", "a.cpp": '#include "%sa.h"\n#include "%sb.h"\n' % (prefix, prefix),
                 "b.h": "", "b.cpp": '#include "%sb.h"\n#include "%sa.h"\n' % (prefix, prefix),
                 "c.cpp": '#include "%sa.h"\n' % prefix}
        for name, text in files.items():
            with open(os.path.join(d, name), "w", encoding="utf-8") as f:
                f.write(text)
        if find_cycle(d, prefix) is None:
            sys.exit("self-test: the cycle a -> b -> a was not found")
        os.remove(os.path.join(d, "b.cpp"))
        if find_cycle(d, prefix) is not None:
            sys.exit("self-test: a cycle found where there is none")


def main():
    args = [a for a in sys.argv[1:] if a != "--self-test"]
    folder = args[0]
    prefix = args[1] if len(args) > 1 else os.path.basename(os.path.normpath(folder)) + "/"
    if "--self-test" in sys.argv:
        self_test(prefix)
    cycle = find_cycle(folder, prefix)
    if cycle:
        sys.exit("include cycle in %s: %s" % (folder, " -> ".join(cycle)))
    print("no include cycle among the files of %s" % folder)


main()
