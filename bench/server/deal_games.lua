-- wrk script: deals one solo game (GET api/game/data with the idUser header) to each player
-- of $QZ_BENCH_IDS, thread k taking every QZ_BENCH_THREADS-th player from k, and writes
-- "id ticket" lines to $QZ_BENCH_GAMES.<k>. Run with one connection a thread: answers then
-- come back in the order of the requests, which is how a ticket finds its player.
local ids = {}
local pending = {}
local next_index = 1
local out
local threads = {}

function setup(thread)
  thread:set("index", #threads)
  table.insert(threads, thread)
end

function init(args)
  local all = {}
  for line in io.lines(os.getenv("QZ_BENCH_IDS")) do
    if #line > 0 then all[#all + 1] = line end
  end
  local step = tonumber(os.getenv("QZ_BENCH_THREADS"))
  for i = index + 1, #all, step do ids[#ids + 1] = all[i] end
  out = io.open(os.getenv("QZ_BENCH_GAMES") .. "." .. index, "w")
end

local checked = false
function request()
  -- wrk builds thread 0's first request once more, to check it, and never sends that one: it
  -- must not take a player, or every later answer of that thread pairs with the wrong one.
  if index == 0 and not checked then
    checked = true
    return wrk.format("GET", "/api/scores/-1")
  end
  local id = ids[next_index]
  next_index = next_index + 1
  pending[#pending + 1] = id or false
  if not id then return wrk.format("GET", "/api/scores/-1") end
  return wrk.format("GET", "/api/game/data", { ["idUser"] = id })
end

function response(status, headers, body)
  local id = table.remove(pending, 1)
  local ticket = string.match(body, '"idGame":"([^"]+)"')
  if id and ticket then out:write(id, " ", ticket, "\n") end
  if next_index > #ids then
    out:flush()
    wrk.thread:stop()
  end
end
