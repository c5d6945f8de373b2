#!/usr/bin/env bash
# The documentation holds together: every relative link and picture in the
# README, BENCHMARKS.md and the pages of docs/ names a file or folder of the
# tree (a #fragment aside); and the README's two commands, which .ci/run and
# a newcomer take from it, are the first shell lines in it that mention
# running and testing.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
python3 - "$repo" << 'PYEOF'
import pathlib, re, sys

repo = pathlib.Path(sys.argv[1])
pages = [repo / "README.md", repo / "BENCHMARKS.md", *sorted((repo / "docs").glob("*.md"))]
broken = []
for page in pages:
    text = page.read_text(encoding="utf-8")
    # Links and pictures, outside code spans and blocks.
    prose = re.sub(r"```.*?```", "", text, flags=re.S)
    prose = re.sub(r"`[^`\n]*`", "", prose)
    for target in re.findall(r"\]\(([^)\s]+)\)", prose):
        if re.match(r"[a-z]+:", target) or target.startswith("#"):
            continue
        path = (page.parent / target.split("#", 1)[0]).resolve()
        if not path.exists() or repo.resolve() not in [path, *path.parents]:
            broken.append(f"{page.relative_to(repo)}: {target}")
if broken:
    sys.exit("links that name nothing in the tree:\n  " + "\n  ".join(broken))

readme = (repo / "README.md").read_text(encoding="utf-8")
shell = [line.strip() for block in re.findall(r"```sh\n(.*?)```", readme, flags=re.S)
         for line in block.splitlines()]
for word, command in (("run", "scripts/run.sh"), ("test", "scripts/test.sh")):
    first = next((line for line in shell if word in line), None)
    if first != command:
        sys.exit(f"README: the first shell line that mentions '{word}' is {first!r}, not {command!r}")
print(f"documentation: {len(pages)} pages, every relative link resolves; "
      "the README's run and test commands come first")
PYEOF
