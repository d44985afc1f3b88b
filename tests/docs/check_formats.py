"""Compares an HDF5 recording the kit wrote with the dataset table of its file format version in
docs/formats.md: every dataset of the file is in the table with the type, columns and "Units"
the table gives, and every dataset the table marks as written by a default conversion is in the
file. Usage: check_formats.py <formats.md> <file.h5>; exit status 1 with a line per difference."""
import re
import sys

import h5py

# Datasets a conversion with its default options writes (SI and filtered values, no raw ones).
DEFAULT_WRITTEN = {"always", "store_si", "store_filtered"}
TYPES = {"<u8": "H5T_STD_U64LE", "<u4": "H5T_STD_U32LE", "<i4": "H5T_STD_I32LE", "<i8": "H5T_STD_I64LE",
         "<u2": "H5T_STD_U16LE", "|u1": "H5T_STD_U8LE", "<f8": "H5T_IEEE_F64LE"}


def document_table(text, version):
    """The rows of the table that follows the marker of `version`: path -> (type, columns, units, written)."""
    marker = "<!-- datasets: version %d -->" % version
    if marker not in text:
        sys.exit("no dataset table for version %d in the document" % version)
    lines = text.split(marker, 1)[1].lstrip("\n").splitlines()
    rows = {}
    for line in lines[2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        path, kind, columns, units, written = cells
        rows[path.strip("`")] = (kind.strip("`"), columns, units, written)
    return rows


def case_ids(f, version):
    if version == 5:
        return [name for name, g in f["Sensors"].items()
                if isinstance(g, h5py.Group) and str(g.attrs.get("Sensor Type", b""), "ascii").startswith("IMU")]
    return [c.decode("ascii").rstrip("\0") for c in f.attrs["CaseIdList"]]


def describe(ds):
    """(type, columns, units) of a dataset, in the document's terms."""
    dt = ds.dtype
    if dt.names:
        kind, columns = "compound", ", ".join(dt.names)
    elif dt.kind == "S":
        kind, columns = "string", "1"
    else:
        kind = TYPES.get(dt.str, dt.str)
        columns = str(ds.shape[1]) if len(ds.shape) == 2 else "1"
    units = ds.attrs.get("Units", b"")
    if isinstance(units, bytes):
        units = units.decode("ascii")
    return kind, columns, str(units).rstrip("\0")


def main():
    doc_path, h5_path = sys.argv[1], sys.argv[2]
    with open(doc_path, encoding="utf-8") as doc:
        text = doc.read()
    problems = []
    with h5py.File(h5_path, "r") as f:
        version = int(f.attrs["FileFormatVersion"])
        table = document_table(text, version)
        ids = case_ids(f, version)
        if not ids:
            problems.append("no sensor in the file")
        found = set()

        def visit(name, obj):
            if not isinstance(obj, h5py.Dataset):
                return
            parts = ["<case id>" if p in ids else p for p in name.split("/")]
            path = "/" + "/".join(parts)
            found.add(path)
            if path not in table:
                problems.append("%s: in the file, not in the document's table" % path)
                return
            expected = table[path][:3]
            actual = describe(obj)
            if actual != expected:
                problems.append("%s: the file has (type, columns, units) %r, the document %r" % (path, actual, expected))

        f.visititems(visit)
    for path, row in table.items():
        if row[3] in DEFAULT_WRITTEN and path not in found:
            problems.append("%s: in the document as written (%s), not in the file" % (path, row[3]))
    for p in problems:
        print("version %d: %s" % (version, p))
    print("version %d: %d datasets of %s compared with the document's table" % (version, len(found), h5_path))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
