#!/usr/bin/env python3
"""Builds the benchmark inputs. Every output depends only on its arguments,
so two machines given the same base text benchmark the same bytes.

  corpus.py prose OUT BYTES            English-like text, one sentence a line
  corpus.py small PROSE DIR COUNT LIST COUNT files of 10-50 KB cut from PROSE
  corpus.py folder PROSE DIR COUNT SIZE
                                       COUNT files of about SIZE bytes (whole
                                       lines) cut from PROSE, all in DIR,
                                       named as the messages of a Maildir
  corpus.py notes PROSE DIR COUNT SIZE as folder, the files named NNNNN.txt
  corpus.py tree PROSE DIR FOLDERS COUNT SIZE
                                       FOLDERS folders in DIR, each of COUNT
                                       files NN.txt of about SIZE bytes
  corpus.py empty DIR COUNT            COUNT empty files named zNNNNNN in DIR
  corpus.py oneline BASE OUT BYTES     BASE with line feeds made spaces,
                                       repeated into one line of BYTES bytes
  corpus.py accents BASE OUT ENCODING  BASE with accents on a sixth of its
                                       vowels and c's, written in ENCODING
                                       (utf-8 or cp437: the same characters)
  corpus.py lines OUT COUNT ENCODING KIND [UNIT [LENGTH]]
                                       COUNT lines of LENGTH characters (100
                                       unless given) in ENCODING: UNIT
                                       repeated (KIND repeat) or characters
                                       drawn at random from UNIT (KIND random)
"""

import os
import sys


class Lcg:
    """A fixed 64-bit generator: the random module's streams may change
    between Python versions, and the corpora must not."""

    def __init__(self, seed):
        self.x = seed & 0xFFFFFFFFFFFFFFFF

    def below(self, n):
        self.x = (self.x * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        return (self.x >> 33) % n


# Used only where the Bible cannot be installed. The words the benchmark
# looks for are among them, so every search has something to find.
WORDS = """
the of and to in a is that for it as was with be by on not he this are or
his from at which but have an they you were her she there been one all we
their has would when if so no will more out up into do any your what some
them can only other new time could these two may first then than like
people over such our man me even most made after also did many before must
through back years where much way well down should because each just those
how too little state good very make world still own see men work long here
get both between life being under never day same another know while last
might us great old year off come since against go came right used take
three himself few house use during without again place around however home
small found thought went say part once general high upon school every
number among water left hand day night light earth land city king people
river field mountain voice word heart eyes fire stone bread wine gold
silver brother sister father mother son daughter servant master house
gate wall tree seed harvest rain wind cloud sea shore ship journey road
assembly Elizabeth evolution children Israel elders council tribe nation
law judgment mercy peace war battle army camp tent altar temple priest
prophet scribe merchant shepherd flock sheep cattle horse chariot
""".split()

PHRASES = [
    "the children of Israel",
    "in the morning",
    "at the gate of the city",
    "the assembly of the elders",
    "in the days of Elizabeth",
    "the evolution of the law",
    "and it came to pass",
]


def prose(out, size):
    rng = Lcg(20240601)
    with open(out, "w", encoding="ascii", newline="\n") as f:
        written = 0
        while written < size:
            words = []
            for _ in range(6 + rng.below(20)):
                if rng.below(12) == 0:
                    words.append(PHRASES[rng.below(len(PHRASES))])
                else:
                    words.append(WORDS[rng.below(len(WORDS))])
                if rng.below(9) == 0:
                    words[-1] += ","
            line = " ".join(words).rstrip(",")
            line = line[0].upper() + line[1:] + ".\n"
            f.write(line)
            written += len(line)


def whole_lines(src, want, prose_path):
    """The next lines of src that fit in `want` bytes, from the top again when
    it runs out; src is left after them."""
    chunk = src.read(want)
    if len(chunk) < want:  # ran off the end: start over from the top
        src.seek(0)
        chunk = src.read(want)
    cut = chunk.rfind(b"\n") + 1
    if cut == 0:
        sys.exit("corpus.py: no line feed in %d bytes of %s" % (want, prose_path))
    src.seek(cut - len(chunk), os.SEEK_CUR)
    return chunk[:cut]


def small(prose_path, out_dir, count, list_path):
    rng = Lcg(5000)
    total = 0
    names = []
    with open(prose_path, "rb") as src:
        for i in range(count):
            chunk = whole_lines(src, 10 * 1024 + rng.below(40 * 1024 + 1), prose_path)
            name = "d%02d/f%04d.txt" % (i // 100, i)
            os.makedirs(os.path.join(out_dir, name[:3]), exist_ok=True)
            with open(os.path.join(out_dir, name), "wb") as f:
                f.write(chunk)
            names.append(os.path.join(os.path.basename(out_dir), name))
            total += len(chunk)
    with open(list_path, "w") as f:
        f.write("\n".join(names) + "\n")
    print(total)


def folder(prose_path, out_dir, count, size, name_of=None):
    """COUNT files of about SIZE bytes of whole lines in OUT_DIR, named as a
    Maildir names its messages unless NAME_OF(i) names them."""
    os.makedirs(out_dir, exist_ok=True)
    total = 0
    with open(prose_path, "rb") as src:
        for i in range(count):
            chunk = whole_lines(src, size, prose_path)
            if name_of is None:
                name = "%d.M%06dP%d.bench,S=%d:2,S" % (1700000000 + i, i * 7919 % 1000000, 1000 + i, len(chunk))
            else:
                name = name_of(i)
            with open(os.path.join(out_dir, name), "wb") as f:
                f.write(chunk)
            total += len(chunk)
    print(total)


def notes(prose_path, out_dir, count, size):
    folder(prose_path, out_dir, count, size, lambda i: "%05d.txt" % i)


def tree(prose_path, out_dir, folders, count, size):
    total = 0
    with open(prose_path, "rb") as src:
        for d in range(folders):
            sub = os.path.join(out_dir, "%04d" % d)
            os.makedirs(sub, exist_ok=True)
            for i in range(count):
                chunk = whole_lines(src, size, prose_path)
                with open(os.path.join(sub, "%02d.txt" % i), "wb") as f:
                    f.write(chunk)
                total += len(chunk)
    print(total)


def empty(out_dir, count):
    os.makedirs(out_dir, exist_ok=True)
    for i in range(count):
        open(os.path.join(out_dir, "z%06d" % i), "wb").close()
    print(0)


def oneline(base, out, size):
    with open(base, "rb") as f:
        block = f.read().replace(b"\n", b" ")
    left = size - 1
    with open(out, "wb") as f:
        while left > 0:
            piece = block[:left]
            f.write(piece)
            left -= len(piece)
        f.write(b"\n")


# Accented forms that code page 437 has too, so both encodings hold the
# same characters.
ACCENTS = {
    "e": "éèêë", "a": "àâä", "o": "ôö", "u": "ûüù", "i": "îï", "c": "ç",
    "E": "É", "A": "Ä", "O": "Ö", "U": "Ü", "C": "Ç",
}


def accents(base, out, encoding):
    rng = Lcg(1789)
    with open(base, encoding="ascii", errors="replace") as f:
        text = f.read()
    chars = []
    for ch in text:
        forms = ACCENTS.get(ch)
        if forms and rng.below(6) == 0:
            ch = forms[rng.below(len(forms))]
        chars.append(ch)
    with open(out, "w", encoding=encoding, newline="\n") as f:
        f.write("".join(chars))


def lines(out, count, encoding, kind, unit, length=100):
    if not unit or kind not in ("repeat", "random") or length < 1:
        sys.exit("corpus.py: lines needs KIND repeat or random, a non-empty UNIT and LENGTH >= 1")
    rng = Lcg(1000 + count)
    line = (unit * (length // len(unit) + 1))[:length] + "\n"
    with open(out, "w", encoding=encoding, newline="\n") as f:
        for _ in range(count):
            if kind == "random":
                line = "".join(unit[rng.below(len(unit))] for _ in range(length)) + "\n"
            f.write(line)


def main(argv):
    if len(argv) == 4 and argv[1] == "prose":
        prose(argv[2], int(argv[3]))
    elif len(argv) == 6 and argv[1] == "small":
        small(argv[2], argv[3], int(argv[4]), argv[5])
    elif len(argv) == 6 and argv[1] == "folder":
        folder(argv[2], argv[3], int(argv[4]), int(argv[5]))
    elif len(argv) == 6 and argv[1] == "notes":
        notes(argv[2], argv[3], int(argv[4]), int(argv[5]))
    elif len(argv) == 7 and argv[1] == "tree":
        tree(argv[2], argv[3], int(argv[4]), int(argv[5]), int(argv[6]))
    elif len(argv) == 4 and argv[1] == "empty":
        empty(argv[2], int(argv[3]))
    elif len(argv) == 5 and argv[1] == "accents":
        accents(argv[2], argv[3], argv[4])
    elif len(argv) == 5 and argv[1] == "oneline":
        oneline(argv[2], argv[3], int(argv[4]))
    elif len(argv) in (6, 7, 8) and argv[1] == "lines":
        lines(argv[2], int(argv[3]), argv[4], argv[5], argv[6] if len(argv) >= 7 else "",
              int(argv[7]) if len(argv) == 8 else 100)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
