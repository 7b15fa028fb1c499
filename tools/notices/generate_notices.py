#!/usr/bin/python3
"""Writes the program's open-source notices as a C++ source.

The notices are the Debian copyright files of the packages that provide what
the programs link, load or embed, found from the files themselves: every
library file (and the libraries it loads in turn, as the dynamic linker
reports them), every header-only library, every font and every GStreamer
plug-in that holds an element the programs use, mapped to its package by
dpkg. Nothing is written here that a copyright file already states; the
segmentation model's notice comes from its own file.

Debian's copyright files leave the common licences out and point at their
copies under /usr/share/common-licenses, which exist only on a Debian
machine. Each licence text pointed at is embedded once, in a last section,
and every pointer names that section instead; a pointer left over, or one at
a licence that cannot be found, fails the build.
"""

import argparse
import os
import re
import subprocess
import sys

RULE = "=" * 80
COMMON_LICENSES = "/usr/share/common-licenses"
# A licence name ends before a sentence's full stop: "GPL-2." names GPL-2.
LICENCE_NAME = r"[A-Za-z0-9+-]+(?:\.[A-Za-z0-9+-]+)*"
# The pointer with the words and quotes around it that only a path needs.
LICENCE_POINTER = re.compile(r"(?:\bthe file\s+)?[`'\"‘“]?" + re.escape(COMMON_LICENSES) + r"/(\{[^}\n]*\}|"
                             + LICENCE_NAME + r")(?:[`'\"’”](?![A-Za-z]))?")


def run(args):
    return subprocess.run(args, capture_output=True, text=True, errors="replace").stdout


def packages_of(paths):
    """Maps each path to the package that installed it (None when none did)."""
    found = {}
    paths = [p for p in paths if p]
    for i in range(0, len(paths), 200):
        batch = paths[i:i + 200]
        for line in run(["dpkg", "-S", *batch]).splitlines():
            if ": " not in line or line.startswith("diversion"):
                continue
            pkgs, path = line.split(": ", 1)
            pkgs = [p.strip().split(":")[0] for p in pkgs.split(",")]
            if len(pkgs) == 1:
                found[path] = pkgs[0]
    result = {}
    for p in paths:
        result[p] = found.get(p) or found.get(os.path.realpath(p))
    return result


def with_real_paths(paths):
    out = []
    for p in paths:
        out.append(p)
        real = os.path.realpath(p)
        if real != p:
            out.append(real)
    return out


def loaded_libraries(files):
    """The shared libraries the dynamic linker loads for `files`."""
    libs = set()
    for f in files:
        for line in run(["ldd", f]).splitlines():
            m = re.search(r"=>\s+(/\S+)", line) or re.match(r"\s*(/\S+)\s+\(", line)
            if m:
                libs.add(m.group(1))
    return libs


def plugin_files(elements):
    files = set()
    for element in elements:
        m = re.search(r"^\s*Filename\s+(\S+)", run(["gst-inspect-1.0", element]), re.M)
        if m:
            files.add(m.group(1))
    return files


def closure_packages(files):
    """Packages of `files` and of the libraries they load."""
    files = set(files)
    shared = [f for f in files if ".so" in os.path.basename(f)]
    files |= loaded_libraries(shared)
    owners = packages_of(with_real_paths(sorted(files)))
    return {pkg for pkg in owners.values() if pkg}


def source_of(packages):
    info = {}
    if not packages:
        return info
    out = run(["dpkg-query", "-W", "-f", "${Package}\t${source:Package}\t${Version}\n", *sorted(packages)])
    for line in out.splitlines():
        name, source, version = line.split("\t")
        info[name] = (source or name, version)
    return info


WIDTH = 96


def wrap_line(line):
    """A line longer than WIDTH broken at spaces, continuing at its indentation."""
    if len(line) <= WIDTH:
        return [line]
    indent = line[:len(line) - len(line.lstrip(" "))]
    if len(indent) > WIDTH // 2:
        indent = ""
    out, rest = [], line
    while len(rest) > WIDTH:
        cut = rest.rfind(" ", len(indent) + 1, WIDTH + 1)
        if cut <= len(indent):
            cut = WIDTH
        out.append(rest[:cut].rstrip(" "))
        rest = indent + rest[cut:].lstrip(" ")
    out.append(rest)
    return out


def clean(text):
    text = text.replace("\r\n", "\n").replace("\r", "\n").expandtabs(8)
    text = "".join(c for c in text if c == "\n" or c >= " " and c != "\x7f")
    lines = [w for line in text.rstrip("\n").split("\n") for w in wrap_line(line.rstrip(" "))]
    return "\n".join(lines) + "\n"


def read_text(path):
    data = open(path, "rb").read()
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("latin-1")


class Licences:
    """The licence texts the notices point at, each kept once by its file."""

    def __init__(self, section, folder=COMMON_LICENSES):
        self.section = section
        self.folder = folder
        self.texts = {}  # file name -> text

    def resolve(self, name, where):
        """The file name of a pointed-at licence: links followed ("GPL" is
        GPL-3), and "GPL-2.0" read as GPL-2 when only that exists."""
        candidates = [name]
        if name.endswith(".0"):
            candidates.append(name[:-2])
        for candidate in candidates:
            path = os.path.join(self.folder, candidate)
            if os.path.isfile(path):
                real = os.path.realpath(path)
                if os.path.dirname(real) == os.path.realpath(self.folder):
                    return os.path.basename(real)
        sys.exit(f"notices: {where} points at {self.folder}/{name}, a licence text this build cannot embed")

    def embed(self, text, where):
        """`text` with each pointer at a licence file naming its place in the
        licence section instead."""

        def replace(match):
            names = match.group(1)
            names = names[1:-1].split(",") if names.startswith("{") else [names]
            files = [self.resolve(n.strip(), where) for n in names if n.strip()]
            if not files:
                sys.exit(f"notices: {where} points at {match.group(0)}, which names no licence")
            for f in files:
                if f not in self.texts:
                    self.texts[f] = clean(read_text(os.path.join(self.folder, f)))
            listed = files[0] if len(files) == 1 else ", ".join(files[:-1]) + " and " + files[-1]
            return f"section {self.section} below, under {listed}"

        return LICENCE_POINTER.sub(replace, text)

    def blocks(self):
        return [f"{name}\n{'-' * len(name)}\n\n{self.texts[name]}" for name in sorted(self.texts)]


def copyright_text(package, licences):
    path = f"/usr/share/doc/{package}/copyright"
    return clean(licences.embed(read_text(path), package)) if os.path.exists(path) else None


def package_blocks(packages, info, seen_sources, licences):
    """One block per source package: its packages, version and copyright file."""
    by_source = {}
    for pkg in sorted(packages):
        source, version = info.get(pkg, (pkg, "?"))
        if source in seen_sources:
            continue
        by_source.setdefault(source, []).append((pkg, version))
    blocks = []
    for source in sorted(by_source):
        members = by_source[source]
        text = next((t for t in (copyright_text(p, licences) for p, _ in members) if t), None)
        if text is None:
            continue
        seen_sources.add(source)
        names = ", ".join(f"{p} {v}" for p, v in members)
        head = f"{source} (Debian packages: {names})"
        blocks.append(head + "\n" + "-" * min(len(head), 80) + "\n\n" + text)
    return blocks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("--model-notice", required=True)
    parser.add_argument("--fonts", nargs="*", default=[])
    parser.add_argument("--gstreamer", nargs="*", default=[], help="GStreamer library files")
    parser.add_argument("--elements", nargs="*", default=[], help="GStreamer elements the programs use")
    parser.add_argument("--libraries", nargs="*", default=[], help="other library files and header folders")
    args = parser.parse_args()

    font_pkgs = closure_packages(args.fonts)
    other_files = set()
    for item in args.libraries:
        if os.path.isdir(item):
            # A header-only library: its headers' package.
            headers = [os.path.join(d, f) for d, _, fs in os.walk(item) for f in fs][:1]
            other_files.update(headers)
        elif os.path.exists(item):
            other_files.add(item)
    other_pkgs = closure_packages(other_files)
    gst_pkgs = closure_packages(set(args.gstreamer) | plugin_files(args.elements)) - other_pkgs
    other_pkgs -= font_pkgs
    gst_pkgs -= font_pkgs
    info = source_of(font_pkgs | gst_pkgs | other_pkgs)

    seen = set()
    licences = Licences(section=5)
    sections = [
        ("User-interface fonts", package_blocks(font_pkgs, info, seen, licences)),
        ("Background segmentation model", [clean(licences.embed(read_text(args.model_notice), "the model notice"))]),
        ("GStreamer and the libraries it uses", package_blocks(gst_pkgs, info, seen, licences)),
        ("Other libraries", package_blocks(other_pkgs, info, seen, licences)),
    ]
    if not sections[0][1] or not sections[2][1] or not sections[3][1]:
        sys.exit("notices: no copyright files found for the programs' packages")
    sections.append(("Licence texts", licences.blocks()))
    assert len(sections) == licences.section

    title = f"{args.product}: open-source notices"
    parts = [title, "=" * len(title), "",
             f"{args.product} is built from the open-source components listed below. For each",
             "one, this file gives the notice and licence that its package states. The",
             "licence texts that several notices share are given once, in the last section.",
             "", "Contents:", ""]
    parts += [f"  {i}. {name}" for i, (name, _) in enumerate(sections, 1)]
    parts.append("")
    text = "\n".join(parts) + "\n"
    for i, (name, blocks) in enumerate(sections, 1):
        text += f"\n{RULE}\n{i}. {name}\n{RULE}\n\n" + "\n\n".join(b.rstrip("\n") + "\n" for b in blocks)
    text = clean(text)
    # A notice must hold its licence, not send the reader to a file of a machine they do not have.
    for number, line in enumerate(text.split("\n"), 1):
        if COMMON_LICENSES in line:
            sys.exit(f"notices: line {number} still points at a licence file: {line.strip()}")

    delimiter = "notices_text"
    assert f"){delimiter}\"" not in text
    chunks = []
    data = text
    while data:
        cut = data[:8000]
        # Keep each piece whole UTF-8 and end it at a line.
        if len(data) > 8000 and "\n" in cut:
            cut = cut[:cut.rfind("\n") + 1]
        chunks.append(cut)
        data = data[len(cut):]
    body = "\n".join(f'    R"{delimiter}({c}){delimiter}"' for c in chunks)
    source = ("// Generated at build time from the packages' copyright files; do not edit.\n"
              "#include \"screens/notices.hpp\"\n\n"
              "namespace quorvel::app {\n\n"
              "std::string_view notices_text() {\n"
              f"    static constexpr char text[] =\n{body};\n"
              "    return {text, sizeof text - 1};\n"
              "}\n\n"
              "}  // namespace quorvel::app\n")
    tmp = args.output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(source)
    os.replace(tmp, args.output)


if __name__ == "__main__":
    main()
