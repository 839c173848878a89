#!/usr/bin/python3
"""Independent figures for the real-dataset import test.

Reads a fixed-column reflection file (h, k, l in columns 1-12, I and sigma(I)
in columns 13-28, two implied decimals when no point is written) with
Python's own number parsing and prints what the import must report: the
number of records, the scale factor, the mean I/sigma and the lattice
exceptions on the original cell (identity matrix).

usage: expected_real.py file.hkl [A-tolerance]
If no tolerance is given, it is derived from the mean I/sigma as at start-up.
"""
import sys


def real_field(text):
    t = text.replace(" ", "")
    if not t:
        return 0.0
    if "." in t or "e" in t.lower():
        return float(t.replace("D", "E").replace("d", "e"))
    return int(t) / 100.0


def read(path):
    recs = []
    with open(path, "rb") as f:
        for raw in f:
            line = raw.rstrip(b"\n").decode("latin-1")
            line = "".join(" " if ord(c) < 32 else c for c in line)[:80].ljust(80)
            if line[0] == ";":
                break
            h, k, l = (int(line[i:i + 4].replace(" ", "") or 0) for i in (0, 4, 8))
            i_val = real_field(line[12:20])
            s_val = real_field(line[20:28])
            if h == 0 and k == 0 and l == 0:
                break
            recs.append((h, k, l, i_val, s_val))
    return recs


def main():
    recs = read(sys.argv[1])
    n = len(recs)
    fs = [(h, k, l, i, max(s, 0.0001)) for h, k, l, i, s in recs]
    imax = max([0.0] + [r[3] for r in fs])
    f = 1.0
    if imax > 0:
        while imax * f >= 9999.99:
            f *= 0.1
        while imax * f <= 999.0:
            f *= 10
    fs = [(h, k, l, i * f, s * f) for h, k, l, i, s in fs]
    mean = sum(i / s for _, _, _, i, s in fs) / max(n, 0.0001)
    g = max(1.0, min(5.0, 0.2 * mean))
    a_tol = float(sys.argv[2]) if len(sys.argv) > 2 else 0.5 * g + 1.5
    print(f"records {n}  Imax {imax}  factor {f:.4f}  mean I/sigma {mean:.4f}  [G] {g:.4f} [A] {a_tol:.4f}")

    tests = [
        lambda h, k, l: (k + l) % 2 != 0,
        lambda h, k, l: (h + l) % 2 != 0,
        lambda h, k, l: (h + k) % 2 != 0,
        lambda h, k, l: (h + k + l) % 2 != 0,
        lambda h, k, l: not (h % 2 == k % 2 == l % 2),
        lambda h, k, l: (-h + k + l) % 3 != 0,
        lambda h, k, l: (h - k + l) % 3 != 0,
        lambda h, k, l: True,
    ]
    names = ["A", "B", "C", "I", "F", "Obv", "Rev", "All"]
    cnt = [0] * 8
    strong = [0] * 8
    si = [0.0] * 8
    sr = [0.0] * 8
    for h, k, l, i, s in fs:
        used = 0.25 * s if i < 0.5 * s else i
        r = used / max(s, 0.0001)
        for c, t in enumerate(tests):
            if t(h, k, l):
                cnt[c] += 1
                strong[c] += r > 3
                si[c] += used
                sr[c] += r
    means = [sr[c] / max(cnt[c], 1) for c in range(8)]
    for c in range(8):
        print(f"{names[c]:>4} {cnt[c]:7d} {strong[c]:7d} {si[c] / max(cnt[c], 1):12.5f} {means[c]:12.5f}")
    sug = "P"
    if not a_tol > means[7]:
        best, low = 0, 99999.0
        for c in range(7):
            if means[c] <= low:
                best, low = c, means[c]
        if low < a_tol:
            sug = "ABCIFOR"[best]
            if sug in "ABC" and means[4] < a_tol:
                sug = "F"
    print("suggestion", sug)


main()
