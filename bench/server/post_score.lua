-- wrk script: POST api/score for many players in turn (ids one a line in $QZ_BENCH_IDS),
-- counting every answer that is not the envelope's "OK".
local ids = {}
local next_index = 1
local points = tonumber(os.getenv("QZ_BENCH_POINTS") or "7")
bad = 0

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

-- The one place that writes an upload's body.
local function upload_body(id)
  return '{"idUser":"' .. id .. '","score":' .. points .. '}'
end

function request()
  local id = ids[next_index]
  next_index = next_index % #ids + 1
  return wrk.format("POST", "/api/score", { ["Content-Type"] = "application/json" },
                    upload_body(id))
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
