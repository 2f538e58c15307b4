-- wrk script: POST api/playAlong/choice, question 1 of episode $QZ_BENCH_EPISODE, for the
-- players listed one a line in $QZ_BENCH_IDS, each thread on its own slice (so no player
-- answers twice), counting every answer that is not the envelope's "OK". With
-- $QZ_BENCH_DELAY_MS each connection waits that long before each answer: the audience's
-- pace (200 connections waiting 100 ms are 2,000 players answering a second), not a flood.
local ids = {}
local next_index = 1
local last_index = 0
bad = 0
local threads = {}
local count = 0

function setup(thread)
  thread:set("slice", #threads)
  table.insert(threads, thread)
end

function init(args)
  for line in io.lines(os.getenv("QZ_BENCH_IDS")) do
    if #line > 0 then ids[#ids + 1] = line end
  end
  local slices = tonumber(os.getenv("QZ_BENCH_SLICES") or "1")
  local per = math.floor(#ids / slices)
  next_index = slice * per + 1
  last_index = next_index + per - 1
end

local pause = tonumber(os.getenv("QZ_BENCH_DELAY_MS") or "0")

function delay()
  return pause
end

function request()
  local id = ids[next_index]
  if next_index < last_index then next_index = next_index + 1 end
  local choices = { "A", "B", "C", "D" }
  return wrk.format("POST", "/api/playAlong/choice", { ["Content-Type"] = "application/json" },
                    '{"idEpisode":' .. os.getenv("QZ_BENCH_EPISODE") .. ',"idUser":"' .. id ..
                    '","question":1,"choice":"' .. choices[next_index % 4 + 1] ..
                    '","responseTime":' .. (next_index % 9000 + 300) .. ',"deviceID":"b"}')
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
