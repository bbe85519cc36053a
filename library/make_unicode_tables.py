#!/usr/bin/env python3
"""Writes the library's Unicode mapping tables as C++ source.

    make_unicode_tables.py UCD_FOLDER OUTPUT.cpp

UCD_FOLDER holds UnicodeData.txt, CaseFolding.txt and DerivedAge.txt (Debian's
unicode-data puts them in /usr/share/unicode). The tables are cut to Unicode 5.2: a
mapping is kept only when both its source and its target were assigned in 5.2, so the
newer data files give the same tables as the 5.2 ones for these one-to-one mappings.
Only the Basic Multilingual Plane is covered.

Every table is two-level, indexed by the high byte of a UTF-16 unit: a row of 256
block numbers, block 0 holding nothing. A case table block stores, per character, the
difference (mod 2^16) between the mapped and the original unit. The unaccent table
stores, per block, 257 offsets into one array of units; the slice between offset i and
i + 1 is character i's expansion, empty when it stays as it is.
"""
import sys

VERSION_CUT = (5, 2)
# Letters that are two letters drawn as one; nothing in the data files spells them out.
LIGATURES = {0x00C6: "AE", 0x00E6: "ae", 0x0152: "OE", 0x0153: "oe"}


def ranges(path):
    """Yields (first, last, fields) for every data line of a UCD file."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            first, _, last = fields[0].partition("..")
            yield int(first, 16), int(last or first, 16), fields


def load(folder):
    assigned = set()
    for lo, hi, fields in ranges(folder + "/DerivedAge.txt"):
        if tuple(map(int, fields[1].split("."))) <= VERSION_CUT:
            assigned.update(range(lo, min(hi, 0xFFFF) + 1))
    chars = {}
    with open(folder + "/UnicodeData.txt", encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            code = int(fields[0], 16)
            if code <= 0xFFFF and code in assigned:
                chars[code] = fields
    folding = {}
    for lo, _, fields in ranges(folder + "/CaseFolding.txt"):
        if fields[1] in ("C", "S"):
            folding[lo] = int(fields[2], 16)
    return assigned, chars, folding


def case_maps(assigned, chars, folding):
    def kept(source, target):
        return source in assigned and target in assigned and source != target

    maps = {"fold": {s: t for s, t in folding.items() if s <= 0xFFFF and kept(s, t)}}
    for table, field in (("lower", 13), ("upper", 12), ("title", 14)):
        maps[table] = {}
        for code, fields in chars.items():
            if fields[field]:
                target = int(fields[field], 16)
                if kept(code, target):
                    maps[table][code] = target
    return maps


def unaccent_map(chars):
    category = {c: f[2] for c, f in chars.items()}
    by_name = {f[1]: c for c, f in chars.items() if not f[1].startswith("<")}
    decomposition = {}
    for code, fields in chars.items():
        if fields[5]:
            parts = fields[5].split()
            if parts[0].startswith("<"):
                parts = parts[1:]
            decomposition[code] = [int(p, 16) for p in parts]

    def nfkd(code):
        if code in decomposition:
            return [y for x in decomposition[code] for y in nfkd(x)]
        return [code]

    # "X WITH <modifier>" names a character drawn as X with something added (a stroke,
    # a hook, a tail, dots...); without a decomposition the name is all that says so.
    # Combining marks are left out: they vanish from the results anyway.
    modified = {}
    for code, fields in chars.items():
        name = fields[1]
        if code in decomposition or " WITH " not in name or category[code] == "Mn":
            continue
        # The longest base that names a character: "LEFTWARDS ARROW WITH TAIL WITH
        # VERTICAL STROKE" is the arrow with a tail, itself an arrow.
        pieces = name.split(" WITH ")
        for cut in range(len(pieces) - 1, 0, -1):
            base = by_name.get(" WITH ".join(pieces[:cut]))
            if base is not None:
                modified[code] = base
                break

    def strip(code):
        if code < 0xA0:
            return [code]
        if code in LIGATURES:
            return [ord(ch) for ch in LIGATURES[code]]
        if code in decomposition:
            parts = [x for x in nfkd(code) if category.get(x) != "Mn"]
            if not parts or parts == [code]:
                return [code]
            # A spacing vowel sign made of other vowel marks (the Indic two-part
            # vowels) is a vowel of its own, not an accented one: it stays.
            if category[code] == "Mc" and all(category.get(x, "")[:1] == "M"
                                              for x in decomposition[code]):
                return [code]
            return [y for x in parts for y in strip(x)]
        if code in modified:
            return strip(modified[code])
        return [code]

    result = {}
    for code in chars:
        expansion = strip(code)
        # The table holds single UTF-16 units: the few compatibility ideographs that
        # stand for a character beyond the BMP keep their own code.
        if expansion != [code] and all(u <= 0xFFFF for u in expansion):
            result[code] = expansion
    return result


def array(ctype, name, values, per_line=16):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    return "const %s %s = {\n%s\n};\n" % (ctype, name, "\n".join(lines))


def case_table(prefix, mapping):
    index = [0] * 256
    blocks = [[0] * 256]
    for high in range(256):
        row = [((mapping.get((high << 8) | low, (high << 8) | low) - ((high << 8) | low)) & 0xFFFF)
               for low in range(256)]
        if any(row):
            index[high] = len(blocks)
            blocks.append(row)
    out = array("uint8_t", "k%sIndex[256]" % prefix, index)
    out += "const uint16_t k%sBlocks[%d][256] = {\n" % (prefix, len(blocks))
    for row in blocks:
        out += "  {\n" + "\n".join("    " + ", ".join(str(v) for v in row[i:i + 16]) + ","
                                   for i in range(0, 256, 16)) + "\n  },\n"
    return out + "};\n"


def unaccent_table(mapping):
    index = [0] * 256
    offsets = [[0] * 257]
    units = []
    for high in range(256):
        codes = [(high << 8) | low for low in range(256)]
        if not any(c in mapping for c in codes):
            continue
        row = []
        for code in codes:
            row.append(len(units))
            units.extend(mapping.get(code, []))
        row.append(len(units))
        index[high] = len(offsets)
        offsets.append(row)
    assert len(units) < 0x10000
    out = array("uint8_t", "kUnaccentIndex[256]", index)
    out += "const uint16_t kUnaccentOffsets[%d][257] = {\n" % len(offsets)
    for row in offsets:
        out += "  {\n" + "\n".join("    " + ", ".join(str(v) for v in row[i:i + 16]) + ","
                                   for i in range(0, 257, 16)) + "\n  },\n"
    out += "};\n"
    out += array("uint16_t", "kUnaccentUnits[%d]" % max(len(units), 1), units or [0])
    return out


def main():
    folder, output = sys.argv[1], sys.argv[2]
    assigned, chars, folding = load(folder)
    maps = case_maps(assigned, chars, folding)
    text = ("// Generated by library/make_unicode_tables.py from the Unicode character\n"
            "// database, cut to Unicode 5.2. Do not edit.\n"
            "#include \"library/UnicodeTables.h\"\n\nnamespace unicode_tables {\n\n")
    for prefix, table in (("Fold", "fold"), ("Lower", "lower"), ("Upper", "upper"),
                          ("Title", "title")):
        text += case_table(prefix, maps[table]) + "\n"
    text += unaccent_table(unaccent_map(chars))
    text += "\n}  // namespace unicode_tables\n"
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
