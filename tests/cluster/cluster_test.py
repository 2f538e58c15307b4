#!/usr/bin/env python3
"""The cluster as a whole, on real engines started once for the suite by tools/cluster.sh:
PostgreSQL, Redis, three quizoria-server nodes, two rooms nodes and haproxy on loopback.

  1. register on one node, sign in through the balancer, upload scores over every node, and
     read the same rank from every node;
  2. kill -9 one HTTP node in the middle of 10,000 uploads sent through the balancer: the
     clients retry what was not acknowledged, every acknowledged upload is in PostgreSQL;
  3. restart Redis empty: the ranks come back right on every node;
  4. the play-along burst: 20,000 players answer one question through the balancer (some
     twice, through another node): each answer is counted once, and the ranks are right.

usage: cluster_test.py SOURCE_DIR BUILD_DIR   (exit 77: skipped, an engine is not installed)
"""
import http.client
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

SOURCE, BUILD = sys.argv[1], sys.argv[2]
CLUSTER = os.path.join(SOURCE, "tools", "cluster.sh")
FOLDER = os.path.join(BUILD, "cluster-test-%d" % os.getpid())


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(77)


for tool in ("redis-server", "haproxy", "curl"):
    if shutil.which(tool) is None:
        skip(tool + " is not installed (deps/cluster.txt)")
if not any(os.path.exists("/usr/lib/postgresql/%s/bin/initdb" % v)
           for v in os.listdir("/usr/lib/postgresql") if os.path.isdir("/usr/lib/postgresql")):
    skip("the PostgreSQL server (Debian package postgresql) is not installed")


def free_base():
    """Ten free consecutive loopback ports (the cluster's fixed layout), away from others."""
    rng = random.Random(os.getpid())
    for _ in range(200):
        base = rng.randrange(20000, 60000, 10)
        sockets = []
        try:
            for p in range(base, base + 10):
                s = socket.socket()
                s.bind(("127.0.0.1", p))
                sockets.append(s)
            return base
        except OSError:
            pass
        finally:
            for s in sockets:
                s.close()
    raise RuntimeError("no ten free ports")


BASE = free_base()
ENV = dict(os.environ, QZ_BUILD=BUILD, QZ_CLUSTER_DIR=FOLDER, QZ_CLUSTER_PORT=str(BASE),
           QZ_CLUSTER_SERVER_ARGS="--password-cost minimum --min-game-seconds 0 --confirm-registrations off")
BALANCER = BASE
NODES = [BASE + 2, BASE + 3, BASE + 4]
PG = BASE + 7


def cluster(action):
    return subprocess.run([CLUSTER, action], env=ENV, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=300)


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


class Client:
    """One kept-alive HTTP link to a port; a broken link is opened again on the next call."""

    def __init__(self, port):
        self.port = port
        self.conn = None

    def call(self, method, path, body=None, extra_headers=None):
        if self.conn is None:
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            data = None if body is None else json.dumps(body).encode()
            headers = {"Content-Type": "application/json"} if data else {}
            headers.update(extra_headers or {})
            self.conn.request(method, path, body=data, headers=headers)
            answer = self.conn.getresponse()
            text = answer.read()
            return answer.status, (json.loads(text) if text[:1] == b"{" else text)
        except (OSError, http.client.HTTPException, ValueError):
            self.conn.close()
            self.conn = None
            return None, None


def api(port, method, path, body=None):
    return Client(port).call(method, path, body)


def deal(client, uid):
    """A solo game dealt to the player (a score counts only for a dealt game): its ticket."""
    for _ in range(200):
        status, answer = client.call("GET", "/api/game/data", None, {"idUser": uid})
        if status == 200 and isinstance(answer, dict) and answer.get("error") == "OK":
            return answer["data"]["idGame"]
        time.sleep(0.02)
    raise SystemExit("no game dealt to %s" % uid)


def upload(port, uid, points):
    """Deals a game on one node and uploads its score there: (status, answer)."""
    client = Client(port)
    return client.call("POST", "/api/score",
                       {"idUser": uid, "score": points, "idGame": deal(client, uid)})


def psql(sql):
    user = ["runuser", "-u", "qzpg", "--"] if os.geteuid() == 0 else []
    pg_bin = sorted(d for d in os.listdir("/usr/lib/postgresql"))[-1]
    out = subprocess.run(user + ["/usr/lib/postgresql/%s/bin/psql" % pg_bin, "-h", "127.0.0.1",
                                 "-p", str(PG), "-U", "qzpg", "-d", "quizoria", "-tAF", "|",
                                 "-c", sql], stdout=subprocess.PIPE, text=True, check=True)
    return [line.split("|") for line in out.stdout.splitlines() if line]


def redis_cli(*args):
    out = subprocess.run(["redis-cli", "-p", str(BASE + 8)] + list(args), stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    return out.stdout.strip()


def rank_of(port, user_id):
    status, answer = api(port, "GET", "/api/scores/" + user_id)
    check(status == 200 and answer.get("error") == "OK", "scores on %d: %r" % (port, answer))
    return answer["data"]["userScore"]["rank"]


def expected_ranks():
    rows = psql("SELECT id, score FROM users")
    scores = {r[0]: int(r[1]) for r in rows}
    return {uid: 1 + sum(1 for s in scores.values() if s > mine) for uid, mine in scores.items()}


def same_rank_everywhere(ids, wait_s=0.0):
    """Every node answers PostgreSQL's rank for each player (waiting up to wait_s)."""
    until = time.time() + wait_s
    while True:
        wanted = expected_ranks()
        wrong = [(uid, port) for uid in ids for port in NODES if rank_of(port, uid) != wanted[uid]]
        if not wrong or time.time() >= until:
            return wrong
        time.sleep(0.2)


def main():
    started = time.time()
    up = cluster("up")
    check(up.returncode == 0, "cluster up:\n" + up.stdout)
    print("cluster up in %.1f s" % (time.time() - started))

    # 1. Register on one node, sign in through the balancer, scores over every node.
    players = []
    for i in range(24):
        body = {"firstName": "Léa", "lastName": "Nœud", "pseudo": "joueur%d" % i,
                "email": "joueur%d@exemple.ch" % i, "password": "secret-pass-123", "age": "30",
                "gender": "F", "canton": "VD"}
        # Players on phones of their own: each registration comes from its own address, named
        # by the trusted balancer (registrations are limited per address). The address is
        # only a header value from the documentation range: nothing is sent there.
        via = {"X-Forwarded-For": "198.51.100.%d" % (i + 1)}
        status, answer = Client(NODES[0] if i == 0 else BALANCER).call(
            "POST", "/api/user/register", body, via)
        check(status == 200 and answer.get("error") == "OK", "register: %r" % (answer,))
        players.append(answer["data"]["idUser"])
    status, answer = api(BALANCER, "POST", "/api/user/login",
                         {"email": "JOUEUR0@exemple.ch", "password": "secret-pass-123"})
    check(status == 200 and answer.get("error") == "OK", "sign-in through the balancer: %r" % (answer,))
    check(answer["data"]["idUser"] == players[0], "signed in as someone else")
    # Wrong passwords spread over the nodes slow the guesser as on one node, and never lock
    # the owner out (who signs in from an address of their own).
    guesser = {"X-Forwarded-For": "203.0.113.9"}
    for i in range(5):
        Client(NODES[i % 3]).call("POST", "/api/user/login",
                                  {"email": "joueur1@exemple.ch", "password": "faux"}, guesser)
    status, answer = Client(NODES[2]).call(
        "POST", "/api/user/login", {"email": "joueur1@exemple.ch", "password": "secret-pass-123"},
        guesser)
    check("Trop de tentatives" in str(answer.get("error")),
          "five guesses over three nodes did not slow the sixth on another node: %r" % (answer,))
    status, answer = Client(NODES[1]).call(
        "POST", "/api/user/login", {"email": "joueur1@exemple.ch", "password": "secret-pass-123"},
        {"X-Forwarded-For": "198.51.100.2"})
    check(status == 200 and answer.get("error") == "OK",
          "five wrong passwords over three nodes locked the owner out: %r" % (answer,))
    for n, uid in enumerate(players):
        for g in range(3):
            port = NODES[(n + g) % 3]
            status, answer = upload(port, uid, 10 * ((n * 37 + g * 11) % 28))
            check(status == 200 and answer.get("error") == "OK", "upload on %d: %r" % (port, answer))
    wrong = same_rank_everywhere(players)
    check(not wrong, "ranks differ from PostgreSQL's: %r" % wrong[:5])
    print("same rank on every node for %d players" % len(players))

    # No two games at once over the nodes: two games dealt by two nodes, the first counted on
    # one node, the second (dealt before that upload) is refused by a third node.
    uid = players[0]
    first, second = deal(Client(NODES[0]), uid), deal(Client(NODES[1]), uid)
    before = int(psql("SELECT score FROM users WHERE id = '%s'" % uid)[0][0])
    status, answer = Client(NODES[0]).call("POST", "/api/score",
                                           {"idUser": uid, "score": 40, "idGame": first})
    check(status == 200 and answer.get("error") == "OK", "first game: %r" % (answer,))
    status, answer = Client(NODES[2]).call("POST", "/api/score",
                                           {"idUser": uid, "score": 270, "idGame": second})
    check(status == 200 and answer.get("error") == "Cette partie a commencé avant la fin de la précédente.",
          "a game played beside the counted one counted on another node: %r" % (answer,))
    check(int(psql("SELECT score FROM users WHERE id = '%s'" % uid)[0][0]) == before + 40,
          "the refused game changed the score")
    status, answer = upload(NODES[1], uid, 30)
    check(status == 200 and answer.get("error") == "OK", "a game dealt afterwards: %r" % (answer,))
    print("a game dealt before the last counted upload is refused on another node")

    # 2. kill -9 one HTTP node during 10,000 uploads through the balancer.
    total = 10000
    acked = {uid: [0, 0] for uid in players}  # uploads and points acknowledged
    sent = [0]
    retries = [0]
    lock = threading.Lock()
    # A player plays one game at a time: each uploading thread has players of its own.
    workers = 16
    queues = [[] for _ in range(workers)]
    for i in range(total):
        n = i % len(players)
        queues[n % workers].append((players[n], 10 * ((i * 7) % 28)))
    next_item = [0]
    victim_pid = int(open(os.path.join(FOLDER, "node1.pid")).read())
    killed = threading.Event()
    lost = []

    def uploader(mine):
        client = Client(BALANCER)
        for uid, points in mine:
            game = deal(client, uid)
            for attempt in range(200):
                with lock:
                    sent[0] += 1
                status, answer = client.call("POST", "/api/score",
                                             {"idUser": uid, "score": points, "idGame": game})
                # A retry whose first try was committed by a node that died before answering
                # is told so: the store records each dealt game with its score.
                counted = attempt > 0 and isinstance(answer, dict) and \
                    answer.get("error") == "Le score de cette partie a déjà compté."
                if status == 200 and isinstance(answer, dict) and (answer.get("error") == "OK" or counted):
                    with lock:
                        acked[uid][0] += 1
                        acked[uid][1] += points
                        done = sum(a[0] for a in acked.values())
                    if done == total // 3 and not killed.is_set():
                        killed.set()
                        os.kill(victim_pid, signal.SIGKILL)
                    break
                with lock:
                    retries[0] += 1
                time.sleep(0.02)
            else:
                with lock:
                    lost.append(uid)
                return

    before = {r[0]: (int(r[1]), int(r[2])) for r in psql("SELECT id, score, games_played FROM users")}
    started = time.time()
    threads = [threading.Thread(target=uploader, args=(queues[t],)) for t in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.time() - started
    check(not lost, "%d uploads were never acknowledged" % len(lost))
    check(killed.is_set(), "the node was never killed")
    after = {r[0]: (int(r[1]), int(r[2])) for r in psql("SELECT id, score, games_played FROM users")}
    stored = 0
    for uid in players:
        games = after[uid][1] - before[uid][1]
        points = after[uid][0] - before[uid][0]
        check(games >= acked[uid][0], "%s: %d uploads acknowledged, %d stored" % (uid, acked[uid][0], games))
        check(points >= acked[uid][1], "%s: %d points acknowledged, %d stored" % (uid, acked[uid][1], points))
        stored += games
    acknowledged = sum(a[0] for a in acked.values())
    check(acknowledged == total, "%d of %d uploads acknowledged" % (acknowledged, total))
    # A dealt game is stored once, even when its answer was lost with the node and it was sent
    # again through another one.
    check(stored == total, "%d games stored for %d dealt and uploaded" % (stored, total))
    print("%d uploads in %.1f s (%.0f/s) with node 1 killed: all acknowledged ones stored, "
          "%d retried, %d stored beyond those acknowledged" %
          (total, elapsed, total / elapsed, retries[0], stored - total))
    NODES.remove(BASE + 3)  # the killed node answers no more

    wrong = same_rank_everywhere(players)
    check(not wrong, "after the uploads, ranks differ: %r" % wrong[:5])

    # 3. Redis restarted empty: the ranks come back right.
    redis_pid = int(open(os.path.join(FOLDER, "redis.pid")).read())
    os.kill(redis_pid, signal.SIGKILL)
    time.sleep(0.3)
    upload(NODES[0], players[5], 270)  # while it is away
    up = cluster("up")  # starts what is not running: Redis, empty, and node 1 again
    check(up.returncode == 0, "cluster up again:\n" + up.stdout)
    NODES.append(BASE + 3)
    upload(NODES[1], players[7], 270)
    # Redis itself is back, and the board in it rebuilt (not ranks counted in PostgreSQL).
    until = time.time() + 30
    while redis_cli("EXISTS", "qz:board:ready") != "1" and time.time() < until:
        api(NODES[0], "GET", "/api/scores/" + players[0])  # a rank read starts the rebuild
        time.sleep(0.2)
    check(redis_cli("EXISTS", "qz:board:ready") == "1", "the board was not rebuilt in Redis")
    check(int(redis_cli("ZCARD", "qz:board")) == len(players), "the rebuilt board misses players")
    wrong = same_rank_everywhere(players, wait_s=20)
    check(not wrong, "after Redis came back empty, ranks differ: %r" % wrong[:5])
    print("Redis restarted empty: ranks right on every node")

    # 4. The play-along burst.
    burst(players)

    # Every node still up (none died of a fault the balancer would have hidden), and no
    # sanitizer report in any node's log.
    status = cluster("status")
    check(status.returncode == 0, "a process of the cluster is down:\n" + status.stdout)
    for name in sorted(os.listdir(FOLDER)):
        if name.endswith(".log") and (name.startswith("node") or name.startswith("rooms")):
            text = open(os.path.join(FOLDER, name), errors="replace").read()
            check("AddressSanitizer" not in text and "runtime error:" not in text,
                  "%s reports a fault:\n%s" % (name, text[-3000:]))


def server_cli(*args):
    server = os.path.join(BUILD, "server", "quizoria-server")
    pg_url = "postgresql://qzpg@127.0.0.1:%d/quizoria" % PG
    redis_url = "redis://127.0.0.1:%d" % (BASE + 8)
    out = subprocess.run([server] + list(args) + ["--store", pg_url, "--redis", redis_url,
                                                  "--data", os.path.join(FOLDER, "data")],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
    check(out.returncode == 0, "quizoria-server %s: %s" % (" ".join(args), out.stderr))
    return out.stdout


def burst(players):
    count = 20000
    server_cli("seed-users", str(count))
    crowd = [r[0] for r in psql("SELECT id FROM users WHERE email LIKE '%%@exemple.invalid' "
                                "ORDER BY row_id DESC LIMIT %d" % count)]
    check(len(crowd) == count, "seeded %d players" % len(crowd))
    folder = os.path.join(SOURCE, "tests", "server", "fixtures", "episode")
    episode = int(server_cli("episode", "import", folder).strip().splitlines()[-1])
    server_cli("episode", "open", str(episode))
    # Answers count only inside their question's window on the broadcast clock: the programme
    # is put back at question 1's countdown every few seconds while the crowd answers (a real
    # burst comes within the window; this one may last longer on a busy machine).
    on_air = threading.Event()

    def hold_countdown():
        while not on_air.is_set():
            server_cli("episode", "on-air", str(episode), "0:02:14.5")
            on_air.wait(3)

    server_cli("episode", "on-air", str(episode), "0:02:14.5")
    holder = threading.Thread(target=hold_countdown)
    holder.start()
    rng = random.Random(7)
    answers = [(uid, rng.choice("ABCD"), rng.uniform(300, 9000)) for uid in crowd]
    twice = set(rng.sample(range(count), count // 20))  # sent again through another node
    counted = [0]
    doubles = []
    refused = {}
    latencies = []
    lock = threading.Lock()
    next_item = [0]

    def player():
        via_balancer = Client(BALANCER)
        direct = Client(NODES[rng.randrange(len(NODES))])
        while True:
            with lock:
                if next_item[0] >= count:
                    return
                n = next_item[0]
                next_item[0] += 1
            uid, choice, ms = answers[n]
            body = {"idEpisode": episode, "idUser": uid, "deviceID": "d%d" % n, "question": 1,
                    "choice": choice, "responseTime": ms, "point": 0}
            began = time.time()
            for _ in range(50):
                status, answer = via_balancer.call("POST", "/api/playAlong/choice", body)
                if status == 200:
                    break
                time.sleep(0.02)
            with lock:
                latencies.append(time.time() - began)
                if answer.get("error") == "OK":
                    counted[0] += 1
                else:
                    refused[answer.get("error")] = refused.get(answer.get("error"), 0) + 1
            if n in twice:
                for _ in range(50):  # a kept-alive link the node closed meanwhile: again
                    status, again = direct.call("POST", "/api/playAlong/choice", body)
                    if status is not None:
                        break
                if status != 200 or again.get("error") == "OK":
                    with lock:
                        doubles.append(again)

    started = time.time()
    threads = [threading.Thread(target=player) for _ in range(32)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.time() - started
    on_air.set()
    holder.join()
    check(not doubles, "second answers to the same question were counted: %r" % doubles[:3])
    check(counted[0] == count, "%d of %d answers counted (refused: %r)" % (counted[0], count, refused))
    stored = int(psql("SELECT COUNT(*) FROM episode_answers WHERE episode_id = %d" % episode)[0][0])
    check(stored == count, "%d answers stored for %d players" % (stored, count))
    latencies.sort()
    print("play-along burst: %d answers in %.1f s (%.0f/s), p99 %.0f ms, %d second answers refused"
          % (count, elapsed, count / elapsed, latencies[int(len(latencies) * 0.99)] * 1000, len(twice)))
    # Ranks: 1 + the players with more points, or as many in less total answering time.
    rows = psql("SELECT u.id, s.score, s.total_response_ms FROM episode_scores s "
                "JOIN users u ON u.row_id = s.user_row WHERE s.episode_id = %d" % episode)
    table = sorted((-int(r[1]), float(r[2]), r[0]) for r in rows)
    sample = [table[i] for i in rng.sample(range(len(table)), 30)] + table[:3]
    for negated, total_ms, uid in sample:
        wanted = 1 + sum(1 for other in table if other[0] < negated or
                         (other[0] == negated and other[1] < total_ms))
        for port in NODES:
            status, answer = api(port, "POST", "/api/playAlong/rank",
                                 {"idEpisode": episode, "idUser": uid})
            check(status == 200 and answer.get("data", {}).get("rank") == wanted,
                  "play-along rank of %s on %d: %r, wanted %d" % (uid, port, answer, wanted))
    wrong = same_rank_everywhere(players, wait_s=20)
    check(not wrong, "after seeding the crowd, leaderboard ranks differ: %r" % wrong[:5])
    print("play-along ranks right on every node; leaderboard rebuilt with the crowd")


try:
    main()
    print("PASSED")
finally:
    cluster("down")
    shutil.rmtree(FOLDER, ignore_errors=True)
