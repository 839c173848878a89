#!/usr/bin/python3
"""The R(free) test set of X-PLOR/CNS reflection files as cctbx reads them.

usage: cns_rfree_reference.py FILE...

For each file (one process for all of them: cctbx is slow to load) prints
"file NAME", then either "refused" and cctbx's message, or one line
"h k l test" for each reflection with a TEST value, in file order. The
reader is iotbx.cns.reflection_reader, which iotbx.reflection_file_reader
uses for such files: it drops comments ({ ... } over lines, ! to the line's
end, REMARK lines), reads the text word by word whatever its line ends (so
that a reflection may go on over lines and two may share one), takes a
keyword by its first four letters in any case and = as a blank.
"""
import sys

from iotbx.cns import reflection_reader


def main(paths):
    for path in paths:
        print("file " + path)
        try:
            with open(path) as f:
                r = reflection_reader.cns_reflection_file(f)
        except reflection_reader.CNS_input_Error as e:
            print("refused " + str(e).replace("\n", " "))
            continue
        test = r.reciprocal_space_objects.get("TEST")
        if test is None:
            continue
        for h, t in zip(test.indices, test.data):
            print("%d %d %d %d" % (h[0], h[1], h[2], t))


if __name__ == "__main__":
    main(sys.argv[1:])
