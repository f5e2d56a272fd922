# The HTTP mode of the server in a container: Debian 12 slim with the
# server's own Debian package installed, run as a user of its own, listening
# on 0.0.0.0:8080. Build the package first, then the image from the root of
# the source tree:
#   scripts/package.sh            # writes build-package/orvane-mcp-server_VERSION_ARCH.deb
#   docker build -t orvane-mcp-server .
# On any address but a loopback one the server needs an access setting
# (MCP_API_KEYS_FILE, or MCP_ALLOW_UNAUTHENTICATED=1 when the network is
# guarded otherwise), and the Open API settings (ENV, APP_ID, APP_SECRET_FILE;
# TOKEN_STORE for replicas sharing one token): see docs/remote.md.
FROM debian:12-slim

# The one package the build wrote; its Depends bring in libcurl, OpenSSL,
# Brotli, hiredis and the CA certificates.
COPY build-package/orvane-mcp-server_*.deb /tmp/
RUN apt-get update \
    && apt-get install -y --no-install-recommends /tmp/orvane-mcp-server_*.deb \
    && rm -rf /var/lib/apt/lists/* /tmp/orvane-mcp-server_*.deb \
    && groupadd --system --gid 10001 orvane \
    && useradd --system --uid 10001 --gid 10001 --no-create-home \
         --home-dir /var/lib/orvane-mcp-server --shell /usr/sbin/nologin orvane \
    && install -d -m 0700 -o orvane -g orvane /var/lib/orvane-mcp-server

# The token cache (with TOKEN_STORE unset) lives in SOURCE_DIR, private to
# the server's user.
ENV SOURCE_DIR=/var/lib/orvane-mcp-server
USER 10001:10001
WORKDIR /var/lib/orvane-mcp-server
EXPOSE 8080

# The image has no curl: bash asks /healthz itself over /dev/tcp and wants
# "200" on the status line.
HEALTHCHECK --interval=10s --timeout=3s --start-period=5s --retries=3 \
  CMD ["bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/8080 && printf 'GET /healthz HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nConnection: close\\r\\n\\r\\n' >&3 && read -r -t 2 _ status _ <&3 && [[ $status == 200 ]]"]

# SIGTERM (docker stop) drains: /readyz turns 503, the calls in flight finish
# within 30 s; give it that long (docker stop -t 35).
STOPSIGNAL SIGTERM
CMD ["orvane-mcp-server", "--http", "0.0.0.0:8080"]
