#!/usr/bin/env python3
"""Checks the deployment files without a container runtime or a cluster.

  check-deploy.py [--server BINARY]

The Dockerfile: Debian 12 slim, the package that scripts/package.sh writes,
a user that is not root, EXPOSE 8080, a HEALTHCHECK on /healthz, the CMD of
the HTTP mode on 0.0.0.0:8080. With --server, its HEALTHCHECK command is run
(bash, as in the image) against that server serving on a free port of
127.0.0.1, and must pass, then against the port once the server has stopped,
and must fail.

deploy/kubernetes/: every file parses with a strict YAML loader (a key given
twice is an error) and passes yamllint; the kustomization lists every file;
the Deployment runs 3 replicas of the image's user with readiness on /readyz
and liveness on /healthz at the port the image exposes; each Service selects
the pods of a Deployment and targets a port they declare, with no session
affinity; every secret a pod reads (a variable or a mounted file) is a key of
the Secret; the variables the server is given are ones it reads; TOKEN_STORE
names the Redis Service and its port. Prints one line per check; exits 1 on
the first failure.
"""

import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

import yaml

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MANIFESTS = os.path.join(ROOT, "deploy", "kubernetes")


def fail(text):
    print("check-deploy: FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def ok(text):
    print("check-deploy: ok: " + text, file=sys.stderr)


class StrictLoader(yaml.SafeLoader):
    """A safe loader that refuses a key given twice in one mapping."""


def _mapping(loader, node, deep=False):
    seen = set()
    for key_node, _ in node.value:
        key = loader.construct_object(key_node, deep=deep)
        if key in seen:
            raise yaml.constructor.ConstructorError(
                None, None, "key %r given twice" % (key,), key_node.start_mark)
        seen.add(key)
    return yaml.SafeLoader.construct_mapping(loader, node, deep)


StrictLoader.add_constructor(yaml.resolver.BaseResolver.DEFAULT_MAPPING_TAG, _mapping)


# ----------------------------------------------------------------- Dockerfile

def dockerfile_instructions(path):
    """The Dockerfile's instructions as (NAME, arguments), continuations joined."""
    out, pending = [], ""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not pending and (not line.strip() or line.lstrip().startswith("#")):
                continue
            if line.endswith("\\"):
                pending += line[:-1] + " "
                continue
            line = pending + line
            pending = ""
            name, _, args = line.strip().partition(" ")
            out.append((name.upper(), args.strip()))
    return out


def check_dockerfile():
    path = os.path.join(ROOT, "Dockerfile")
    ins = dockerfile_instructions(path)
    get = lambda name: [a for n, a in ins if n == name]
    froms = get("FROM")
    if froms != ["debian:12-slim"]:
        fail("Dockerfile: FROM %s, not debian:12-slim alone" % froms)
    copies = " ".join(get("COPY"))
    if "build-package/orvane-mcp-server_*.deb" not in copies:
        fail("Dockerfile: does not COPY build-package/orvane-mcp-server_*.deb (package.sh's output)")
    runs = " ".join(get("RUN"))
    if not re.search(r"apt-get install .*/tmp/orvane-mcp-server_\*\.deb", runs):
        fail("Dockerfile: the package is not installed with apt-get")
    users = get("USER")
    if not users or users[-1].split(":")[0] in ("root", "0"):
        fail("Dockerfile: the last USER is %s" % (users[-1] if users else "missing"))
    uid, _, gid = users[-1].partition(":")
    if not uid.isdigit() or "--uid %s" % uid not in runs or (gid and "--gid %s" % gid not in runs):
        fail("Dockerfile: USER %s is not the numeric ids of the user it creates" % users[-1])
    if get("EXPOSE") != ["8080"]:
        fail("Dockerfile: EXPOSE %s, not 8080" % get("EXPOSE"))
    cmd = json.loads(get("CMD")[-1])
    if cmd != ["orvane-mcp-server", "--http", "0.0.0.0:8080"]:
        fail("Dockerfile: CMD %s" % cmd)
    health = get("HEALTHCHECK")
    if len(health) != 1 or " CMD " not in " " + health[0]:
        fail("Dockerfile: one HEALTHCHECK with a CMD is needed")
    health_cmd = json.loads(health[0].split(" CMD ", 1)[1] if not health[0].startswith("CMD ")
                            else health[0][4:])
    if "/healthz" not in " ".join(health_cmd) or "8080" not in " ".join(health_cmd):
        fail("Dockerfile: the HEALTHCHECK does not ask /healthz on 8080")
    ok("Dockerfile: debian:12-slim, the package installed, USER %s, EXPOSE 8080, "
       "HEALTHCHECK on /healthz, CMD %s" % (users[-1], " ".join(cmd)))
    return {"uid": int(uid), "port": 8080, "healthcheck": health_cmd}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check_healthcheck(server, health_cmd):
    """Runs the HEALTHCHECK against |server| on a free port, then with none."""
    port = free_port()
    cmd = [part.replace("8080", str(port)) for part in health_cmd]
    with tempfile.TemporaryDirectory() as state:
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "SOURCE_DIR": state,
               "ENV": "local", "APP_ID": "check", "APP_SECRET": "check"}
        proc = subprocess.Popen([server, "--http", "127.0.0.1:%d" % port], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        try:
            for line in proc.stderr:
                if "listening on http://" in line:
                    break
            else:
                fail("the server did not start: status %s" % proc.wait())
            passed = subprocess.run(cmd, timeout=10).returncode
        finally:
            proc.terminate()
            proc.wait(timeout=40)
    if passed != 0:
        fail("the HEALTHCHECK failed (status %d) against a serving server" % passed)
    stopped = subprocess.run(cmd, timeout=10, stderr=subprocess.DEVNULL).returncode
    if stopped == 0:
        fail("the HEALTHCHECK passed with no server listening")
    ok("the HEALTHCHECK command passes against the server, fails once it has stopped")


# ---------------------------------------------------------------- manifests

def load_manifests():
    docs, files = [], sorted(f for f in os.listdir(MANIFESTS) if f.endswith(".yaml"))
    for name in files:
        with open(os.path.join(MANIFESTS, name), encoding="utf-8") as f:
            try:
                loaded = [d for d in yaml.load_all(f, Loader=StrictLoader) if d is not None]
            except yaml.YAMLError as e:
                fail("%s: %s" % (name, e))
        for d in loaded:
            if not isinstance(d, dict) or not d.get("apiVersion") or not d.get("kind"):
                fail("%s: a document without apiVersion and kind" % name)
            d["__file__"] = name
        docs += loaded
    lint = subprocess.run(
        ["yamllint", "-s", "-d", "{extends: default, rules: {line-length: {max: 100}}}",
         MANIFESTS], capture_output=True, text=True)
    if lint.returncode != 0:
        fail("yamllint:\n" + lint.stdout + lint.stderr)
    ok("%d files, %d documents parse strictly and pass yamllint -s" % (len(files), len(docs)))
    return files, docs


def server_variables():
    """The names the server reads from its environment: quoted in src/."""
    names = set()
    for folder, _, files in os.walk(os.path.join(ROOT, "src")):
        for f in files:
            with open(os.path.join(folder, f), encoding="utf-8", errors="replace") as src:
                names.update(re.findall(r'"([A-Z][A-Z0-9_]+)"', src.read()))
    return names


def check_manifests(image):
    files, docs = load_manifests()
    by_kind = {}
    for d in docs:
        name = d.get("metadata", {}).get("name", d["__file__"])
        by_kind.setdefault(d["kind"], {})[name] = d

    kustomization = by_kind.get("Kustomization", {})
    if len(kustomization) != 1:
        fail("one kustomization.yaml is needed")
    listed = set(next(iter(kustomization.values()))["resources"])
    wanted = set(files) - {"kustomization.yaml"}
    if listed != wanted:
        fail("kustomization.yaml lists %s, the folder holds %s" % (sorted(listed), sorted(wanted)))

    secrets = by_kind.get("Secret", {})
    secret_keys = {n: set(s.get("stringData", {})) | set(s.get("data", {}))
                   for n, s in secrets.items()}
    deployments = by_kind.get("Deployment", {})
    services = by_kind.get("Service", {})
    for name in ("orvane-mcp-server", "orvane-redis"):
        if name not in deployments or name not in services:
            fail("a Deployment and a Service named %s are needed" % name)

    pods = {}
    for name, d in deployments.items():
        spec = d["spec"]
        labels = spec["template"]["metadata"]["labels"]
        if any(labels.get(k) != v for k, v in spec["selector"]["matchLabels"].items()):
            fail("Deployment %s: its selector does not match its pods' labels" % name)
        pod = spec["template"]["spec"]
        ports = {}
        for c in pod["containers"]:
            for p in c.get("ports", []):
                ports[p.get("name", str(p["containerPort"]))] = p["containerPort"]
                ports[str(p["containerPort"])] = p["containerPort"]
        pods[name] = (labels, pod, ports)
        for c in pod["containers"]:
            for e in c.get("env", []):
                ref = e.get("valueFrom", {}).get("secretKeyRef")
                if ref and ref["key"] not in secret_keys.get(ref["name"], ()):
                    fail("Deployment %s: %s reads a key the Secret %s lacks" %
                         (name, e["name"], ref["name"]))
        for v in pod.get("volumes", []):
            if "secret" in v and v["secret"]["secretName"] not in secrets:
                fail("Deployment %s: the volume %s names no Secret here" % (name, v["name"]))

    for name, s in services.items():
        spec = s["spec"]
        matched = [n for n, (labels, _, _) in pods.items()
                   if all(labels.get(k) == v for k, v in spec["selector"].items())]
        if len(matched) != 1:
            fail("Service %s selects %d Deployments" % (name, len(matched)))
        for p in spec["ports"]:
            if str(p.get("targetPort", p["port"])) not in pods[matched[0]][2]:
                fail("Service %s: targetPort %s is no port of its pods" % (name, p["targetPort"]))
        if spec.get("sessionAffinity", "None") != "None":
            fail("Service %s: session affinity %s" % (name, spec["sessionAffinity"]))

    # The server itself.
    labels, pod, ports = pods["orvane-mcp-server"]
    d = deployments["orvane-mcp-server"]
    if d["spec"].get("replicas") != 3:
        fail("the server's Deployment runs %s replicas, not 3" % d["spec"].get("replicas"))
    (c,) = pod["containers"]
    if c.get("args") and c["args"] != ["--http", "0.0.0.0:%d" % image["port"]]:
        fail("the server's args %s" % c["args"])
    if ports.get("http") != image["port"]:
        fail("the server's container port %s, the image exposes %d" % (ports.get("http"),
                                                                       image["port"]))
    for probe, path in (("readinessProbe", "/readyz"), ("livenessProbe", "/healthz")):
        get = c.get(probe, {}).get("httpGet", {})
        if get.get("path") != path or ports.get(str(get.get("port"))) != image["port"]:
            fail("the server's %s is not GET %s on port %d" % (probe, path, image["port"]))
    context = pod.get("securityContext", {})
    if not context.get("runAsNonRoot") or context.get("runAsUser") != image["uid"]:
        fail("the server's pod does not run as the image's user %d" % image["uid"])
    grace = pod.get("terminationGracePeriodSeconds", 30)
    if grace < 35:
        fail("terminationGracePeriodSeconds %d leaves the 30 s drain no room" % grace)

    known = server_variables()
    env = {e["name"]: e for e in c.get("env", [])}
    for n in env:
        if n not in known:
            fail("the server is given %s, which it does not read" % n)
    mounts = {}
    volumes = {v["name"]: v for v in pod.get("volumes", [])}
    for m in c.get("volumeMounts", []):
        if "secret" in volumes[m["name"]]:
            mounts[m["mountPath"].rstrip("/")] = volumes[m["name"]]["secret"]["secretName"]
    for n in ("APP_SECRET_FILE", "MCP_API_KEYS_FILE", "TOKEN_STORE_PASSWORD_FILE"):
        if n not in env:
            fail("the server is not given %s" % n)
        folder, key = os.path.split(env[n]["value"])
        if folder not in mounts or key not in secret_keys[mounts[folder]]:
            fail("%s=%s is no key of a mounted Secret" % (n, env[n]["value"]))
    store = re.fullmatch(r"redis://([a-z0-9-]+):(\d+)(/\d+)?", env.get("TOKEN_STORE", {})
                         .get("value", ""))
    if not store:
        fail("TOKEN_STORE is not redis://SERVICE:PORT")
    redis = services.get(store.group(1))
    if not redis or int(store.group(2)) not in [p["port"] for p in redis["spec"]["ports"]]:
        fail("TOKEN_STORE names %s:%s, no Service port here" % (store.group(1), store.group(2)))
    ok("Deployment of 3 replicas (readiness /readyz, liveness /healthz on %d, user %d), "
       "Services matching their pods without session affinity, every secret read a key of "
       "the Secret, every variable one the server reads, TOKEN_STORE on the Redis Service"
       % (image["port"], image["uid"]))


def main():
    args = sys.argv[1:]
    server = None
    if args[:1] == ["--server"] and len(args) == 2:
        server = args[1]
    elif args:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    image = check_dockerfile()
    check_manifests(image)
    if server:
        check_healthcheck(server, image["healthcheck"])


if __name__ == "__main__":
    main()
