-- wrk script for the page read endpoint: every request asks for page 1 (20
-- rows) of the named statement "bench_page" (or the one the environment
-- variable PAGE_STATEMENT names) from a random lo in 0..99800,
-- and every answer is checked: status 200 and a body holding "code":200,
-- "msg":"ok" and a non-empty list. The token comes on the command line
-- (-H "token: ..."). done() prints one machine-readable line:
--   RESULT rps=.. p50_us=.. p99_us=.. max_us=.. requests=.. non2xx=.. bad_body=.. socket_errors=..

local threads = {}
local statement = os.getenv("PAGE_STATEMENT") or "bench_page"
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("id", counter)
  table.insert(threads, thread)
end

function init(args)
  math.randomseed(os.time() * 1000 + id)
  non2xx = 0
  bad_body = 0
  first_bad = nil
  wrk.method = "POST"
  wrk.path = "/authdata/GetDataByName"
  wrk.headers["Content-Type"] = "application/json"
end

function request()
  local body = string.format(
    '{"name":"%s","offset":1,"pagecount":20,"parammaps":{"lo":"%d"}}',
    statement, math.random(0, 99800))
  return wrk.format(nil, nil, nil, body)
end

function response(status, headers, body)
  if status < 200 or status > 299 then
    non2xx = non2xx + 1
  elseif not (body:find('"code":200', 1, true) and body:find('"msg":"ok"', 1, true)
              and body:find('"list":[{', 1, true)) then
    bad_body = bad_body + 1
    if first_bad == nil then first_bad = body:sub(1, 200) end
  end
end

function done(summary, latency, requests)
  local n2, bad = 0, 0
  for _, t in ipairs(threads) do
    n2 = n2 + t:get("non2xx")
    bad = bad + t:get("bad_body")
    local first = t:get("first_bad")
    if first then io.write("first bad body: ", first, "\n") end
  end
  local e = summary.errors
  io.write(string.format(
    "RESULT rps=%.1f p50_us=%d p99_us=%d max_us=%d requests=%d non2xx=%d bad_body=%d socket_errors=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50), latency:percentile(99), latency.max,
    summary.requests, n2, bad, e.connect + e.read + e.write + e.timeout))
end
