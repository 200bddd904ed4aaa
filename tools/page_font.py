#!/usr/bin/python3
# Makes web-ui/Quicksand-Variable.ttf, the page's variable face, from the woff2 files of the
# npm package @fontsource-variable/quicksand, which ships the variable Quicksand (weight axis
# 300 to 700) split by script. Run once by hand when the face is to change; the build embeds
# the kept file and never runs this.
#
#   npm pack @fontsource-variable/quicksand@5.3.0 && tar xzf fontsource-variable-quicksand-5.3.0.tgz
#   tools/page_font.py package/files web-ui/Quicksand-Variable.ttf
#
# Needs Debian's python3-fonttools and python3-brotli. The Latin file is the base; the glyphs of
# the Latin Extended file that it lacks are added with their outlines, variations, advances and
# characters, so that names in Polish, Czech or Turkish draw in the same face. Both files are
# cut from one font: a glyph of the same name is the same glyph. Kerning and mark positioning
# stay the Latin file's.
import copy
import sys

from fontTools.ttLib import TTFont

BASE = "quicksand-latin-wght-normal.woff2"
EXTRA = "quicksand-latin-ext-wght-normal.woff2"
LICENCE = ("This Font Software is licensed under the SIL Open Font License, Version 1.1. "
           "This license is available with a FAQ at: https://openfontlicense.org")


def load(path):
    font = TTFont(path, recalcTimestamp=False)
    font.flavor = None
    return font


def merge(base, extra):
    order = base.getGlyphOrder()
    present = set(order)
    added = [name for name in extra.getGlyphOrder() if name not in present]

    glyf, extra_glyf = base["glyf"], extra["glyf"]
    gvar, extra_gvar = base["gvar"], extra["gvar"]
    hvar, extra_hvar = base["HVAR"].table, extra["HVAR"].table
    if (len(hvar.VarStore.VarData) != 1 or len(extra_hvar.VarStore.VarData) != 1
            or hvar.VarStore.VarData[0].VarRegionIndex != extra_hvar.VarStore.VarData[0].VarRegionIndex):
        sys.exit("page_font: the two files' advance variations do not share one region list")
    rows = hvar.VarStore.VarData[0]
    extra_rows = extra_hvar.VarStore.VarData[0]
    classes = base["GDEF"].table.GlyphClassDef.classDefs
    extra_classes = extra["GDEF"].table.GlyphClassDef.classDefs

    base.setGlyphOrder(order + added)
    for name in added:
        # Components are referred to by name, and every one of them is in the merged font.
        glyf.glyphs[name] = copy.deepcopy(extra_glyf[name])
        if name in extra_gvar.variations:
            gvar.variations[name] = copy.deepcopy(extra_gvar.variations[name])
        base["hmtx"].metrics[name] = extra["hmtx"].metrics[name]
        rows.Item.append(list(extra_rows.Item[extra_hvar.AdvWidthMap.mapping[name]]))
        hvar.AdvWidthMap.mapping[name] = len(rows.Item) - 1
        if name in extra_classes:
            classes[name] = extra_classes[name]
    glyf.glyphOrder = base.getGlyphOrder()
    rows.ItemCount = len(rows.Item)

    extra_map = extra.getBestCmap()
    for table in base["cmap"].tables:
        for code, name in extra_map.items():
            if code not in table.cmap and (table.format != 4 or code <= 0xFFFF):
                table.cmap[code] = name

    os2 = base["OS/2"]
    codes = base.getBestCmap().keys()
    os2.usFirstCharIndex = min(codes)
    os2.usLastCharIndex = min(max(codes), 0xFFFF)
    os2.recalcUnicodeRanges(base)

    # The licence travels inside the program with the face (the files carry only its address).
    for platform, encoding, language in ((3, 1, 0x409), (1, 0, 0)):
        base["name"].setName(LICENCE, 13, platform, encoding, language)
    return len(added)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: page_font.py FONTSOURCE_FILES_DIR OUTPUT.ttf")
    folder, output = sys.argv[1], sys.argv[2]
    base = load(f"{folder}/{BASE}")
    added = merge(base, load(f"{folder}/{EXTRA}"))
    base.save(output)
    axes = [(a.axisTag, a.minValue, a.maxValue) for a in TTFont(output)["fvar"].axes]
    print(f"{output}: {len(base.getGlyphOrder())} glyphs ({added} from Latin Extended), axes {axes}")


if __name__ == "__main__":
    main()
