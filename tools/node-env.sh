# Sourced by every script that runs node or npm. The front-end's tools (Vite 7, its React
# plug-in, playwright-core, the MCP test server) need Node.js ^20.19 or >=22.12; Debian 12
# ships 18. tools/setup.sh installs a pinned Node.js into tools/node only when the machine's
# own is too old, and this puts it first on PATH whenever it is there.
FRIM_NODE_NEED="^20.19.0 || >=22.12.0"
# The package's own bin folder, not node_modules/.bin: some npm builds link no "node" there.
case "$(uname -m)" in
  aarch64 | arm64) FRIM_NODE_ARCH=arm64 ;;
  *) FRIM_NODE_ARCH=x64 ;;
esac
FRIM_NODE_BIN="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/node/node_modules/node-linux-$FRIM_NODE_ARCH/bin"
case ":$PATH:" in
  *":$FRIM_NODE_BIN:"*) ;;
  *) PATH="$FRIM_NODE_BIN:$PATH" ;;
esac
export PATH

# Behind a TLS-inspecting proxy the proxy's CA sits in the system store, which Debian's own
# Node.js reads and the pinned one does not: without it `npm ci` stops at the first package.
if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f /etc/ssl/certs/ca-certificates.crt ]; then
  export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
fi

# True when the `node` on PATH satisfies FRIM_NODE_NEED.
frim_node_suitable() {
  node -e '
    const [a, b] = process.versions.node.split(".").map(Number);
    process.exit((a === 20 && b >= 19) || (a === 22 && b >= 12) || a >= 23 ? 0 : 1);
  ' 2>/dev/null
}
