-- wrk script: POST api/score, each upload with a game dealt to its player beforehand
-- ("id ticket" lines in $QZ_BENCH_GAMES, written by deal_games.lua; thread k takes every
-- QZ_BENCH_THREADS-th line from k, each once: a ticket counts once), counting every answer
-- that is not the envelope's "OK". A thread that has used all its games stops.
local games = {}
local next_index = 1
local points = tonumber(os.getenv("QZ_BENCH_POINTS") or "10")
bad = 0

local threads = {}
function setup(thread)
  thread:set("index", #threads)
  table.insert(threads, thread)
end

function init(args)
  local step = tonumber(os.getenv("QZ_BENCH_THREADS"))
  local n = 0
  for line in io.lines(os.getenv("QZ_BENCH_GAMES")) do
    if #line > 0 then
      if n % step == index then games[#games + 1] = line end
      n = n + 1
    end
  end
end

-- The one place that writes an upload's body: the player, the points and the dealt game.
local function upload_body(id, ticket)
  return '{"idUser":"' .. id .. '","score":' .. points .. ',"idGame":"' .. ticket .. '"}'
end

function request()
  local line = games[next_index]
  if not line then
    wrk.thread:stop()
    line = games[#games]
  end
  next_index = next_index + 1
  local id, ticket = string.match(line, "^(%S+) (%S+)$")
  return wrk.format("POST", "/api/score", { ["Content-Type"] = "application/json" },
                    upload_body(id, ticket))
end

function response(status, headers, body)
  if status ~= 200 or not string.find(body, '"error":"OK"', 1, true) then
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local total_bad = 0
  for _, thread in ipairs(threads) do total_bad = total_bad + thread:get("bad") end
  io.write(string.format("answers %d refused %d\n", summary.requests, total_bad))
end
