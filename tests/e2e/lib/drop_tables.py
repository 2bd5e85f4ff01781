"""The door's own tables of the drop-file formats (src/door/*.def), read as
the door's build reads them, so that a fixture names a value, not its line."""

import os
import re

_DOOR_SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "src",
                         "door")

# One entry a line: DROP_FIELD(Name, 10), DROP_FIELD_NUMBER(Rate, 5),
# DROP_FIELD_SECONDS(Minutes, 12), DROP_FIELD_JOINED(Name, 7, 8).
_FIELD = re.compile(r"DROP_FIELD(?:_(NUMBER|SECONDS|JOINED))?\((\w+), *([0-9]+)(?:, *([0-9]+))?\)")
_NAME = re.compile(r'DROP_FILE_NAME\("([^"]*)"\)')
_BACK = re.compile(r"DROP_WRITE_BACK\((\w+)\)")


class DropTable:
    """One format: `lines` maps a value's name (Port, Minutes, ...) to its
    line, from 1 (the first of two); `second` a value read from two lines
    to its second; `parse` a value to its parser (line, number, seconds,
    joined); `names` the file names in the order the door looks for them
    ('#' the node); `write_back` names the value rewritten at EXIT, or
    None."""

    def __init__(self, stem):
        self.lines, self.second, self.parse, self.names = {}, {}, {}, []
        self.write_back = None
        with open(os.path.join(_DOOR_SRC, stem + ".def")) as f:
            for text in f:
                field = _FIELD.match(text)
                if field:
                    kind, name, line, second = field.groups()
                    self.lines[name] = int(line)
                    self.parse[name] = (kind or "line").lower()
                    if second:
                        self.second[name] = int(second)
                name = _NAME.match(text)
                if name:
                    self.names.append(name.group(1))
                back = _BACK.match(text)
                if back:
                    self.write_back = back.group(1)
        if not self.lines or not self.names:
            raise RuntimeError("no DROP_FIELD or DROP_FILE_NAME entries in %s.def" % stem)

    def index(self, name):
        """Where value `name` stands in a list of the file's lines."""
        return self.lines[name] - 1

    def size(self):
        """The lines a file needs to hold every value."""
        return max(list(self.lines.values()) + list(self.second.values()))

    def file_name(self, node=1):
        """The first name the door looks for on node `node`."""
        return self.names[0].replace("#", str(node))


DOOR_SYS = DropTable("door_sys")
DOOR32_SYS = DropTable("door32_sys")
DORINFO = DropTable("dorinfo")
