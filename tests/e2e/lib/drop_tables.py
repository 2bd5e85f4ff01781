"""The door's own tables of the drop-file formats (src/door/door_sys.def,
src/door/door32_sys.def), so that a fixture names a value, not its line."""

import os
import re

_DOOR_SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "src",
                         "door")


class DropTable:
    """One format: `lines` maps a value's name (Port, Minutes, ...) to its
    line, from 1; `write_back` names the value rewritten at EXIT, or None."""

    def __init__(self, stem):
        self.lines, self.write_back = {}, None
        with open(os.path.join(_DOOR_SRC, stem + ".def")) as f:
            for text in f:
                field = re.match(r"DROP_FIELD\((\w+), *([0-9]+)\)", text)
                if field:
                    self.lines[field.group(1)] = int(field.group(2))
                back = re.match(r"DROP_WRITE_BACK\((\w+)\)", text)
                if back:
                    self.write_back = back.group(1)
        if not self.lines:
            raise RuntimeError("no DROP_FIELD entries in %s.def" % stem)

    def index(self, name):
        """Where value `name` stands in a list of the file's lines."""
        return self.lines[name] - 1


DOOR_SYS = DropTable("door_sys")
DOOR32_SYS = DropTable("door32_sys")
