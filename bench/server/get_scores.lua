-- wrk script: GET api/scores/<id> for many different players (ids one a line in
-- $QZ_BENCH_IDS), each thread starting at a random place, as the whole audience asks for
-- its rank at once at the end of a broadcast.
local ids = {}
local next_index = 1

local threads = {}
function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  for line in io.lines(os.getenv("QZ_BENCH_IDS")) do
    if #line > 0 then ids[#ids + 1] = line end
  end
  math.randomseed(os.time() + #threads)
  next_index = math.random(#ids)
end

function request()
  local id = ids[next_index]
  next_index = next_index % #ids + 1
  return wrk.format("GET", "/api/scores/" .. id)
end
