#!/usr/bin/env bash
# Renders the diagrams in docs/ from their text sources (graphviz's dot);
# the rendered SVGs are kept beside their sources in the repository.
set -euo pipefail
cd "$(dirname "$0")/../docs"
command -v dot >/dev/null || { echo "render-diagrams: graphviz's dot is missing (apt-get install graphviz)" >&2; exit 1; }
for source in *.dot; do
  dot -Tsvg "$source" -o "${source%.dot}.svg"
  echo "rendered ${source%.dot}.svg"
done
