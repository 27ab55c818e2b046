-- wrk script: one line with wrk's counts, for the test to read:
--   answers requests=N correct=N wrong=N connect=N read=N write=N timeout=N rps=N
-- Run with the argument "check" (after "--"), every answer's status and body are looked at:
-- correct is the number of 200s with the body "{}", wrong the others. Without it (the
-- parsing costs the client time), correct counts the answers with a 2xx or 3xx status and
-- wrong the others.
correct = 0
wrong = 0

checked = false

function init(args)
  checked = args[1] == "check"
  if not checked then response = nil end
end

function response(status, headers, body)
  if status == 200 and body == "{}" then
    correct = correct + 1
  else
    wrong = wrong + 1
  end
end

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function done(summary, latency, requests)
  local errors = summary.errors
  local good, bad = 0, 0
  for _, thread in ipairs(threads) do
    good = good + thread:get("correct")
    bad = bad + thread:get("wrong")
  end
  if not threads[1]:get("checked") then
    -- Every answer is a 2xx or 3xx unless wrk counted its status as an error.
    bad = errors.status
    good = summary.requests - bad
  end
  io.write(string.format(
    "answers requests=%d correct=%d wrong=%d connect=%d read=%d write=%d timeout=%d rps=%.0f\n",
    summary.requests, good, bad, errors.connect, errors.read, errors.write, errors.timeout,
    summary.requests / (summary.duration / 1e6)))
end
