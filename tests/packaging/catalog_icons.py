#!/usr/bin/env python3
"""Checks that a composed AppStream catalog caches a component's icon at the
sizes and scales software centres draw it (64 and 128 logical pixels, at
scales 1 and 2), where the catalog's own icon entries say the files are.

  catalog_icons.py RESULT_ROOT ORIGIN COMPONENT_ID
"""
import gzip
import os
import sys
import xml.etree.ElementTree as ET

WANTED = [(64, 1), (128, 1), (64, 2), (128, 2)]


def main():
    root, origin, component_id = sys.argv[1:]
    share = os.path.join(root, "usr", "share", "swcatalog")
    with gzip.open(os.path.join(share, "xml", origin + ".xml.gz")) as f:
        catalog = ET.parse(f).getroot()
    component = next((c for c in catalog.iter("component") if c.findtext("id") == component_id),
                     None)
    if component is None:
        sys.exit("FAILED: %s is not in the catalog" % component_id)
    cached = {}
    for icon in component.iter("icon"):
        if icon.get("type") == "cached":
            key = (int(icon.get("width")), int(icon.get("scale", "1")))
            cached[key] = icon.text
    icons = os.path.join(share, "icons", origin)
    found = []
    for size, scale in WANTED:
        folder = "%dx%d%s" % (size, size, "@%d" % scale if scale > 1 else "")
        name = cached.get((size, scale))
        if name is None or not os.path.isfile(os.path.join(icons, folder, name)):
            files = sorted(os.path.relpath(os.path.join(d, f), icons)
                           for d, _, fs in os.walk(icons) for f in fs)
            sys.exit("FAILED: the catalog has no %s icon (its entries: %s; its files: %s)"
                     % (folder, sorted(cached.items()), files))
        found.append("%s/%s" % (folder, name))
    print("catalog: %s, icons %s" % (component_id, " ".join(found)))


if __name__ == "__main__":
    main()
