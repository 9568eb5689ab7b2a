-- wrk script of the soak run (bench/soak.sh): one wrk process per endpoint
-- class, chosen by the first script argument, so that wrk's own latency
-- histogram is that endpoint's alone.
--
--   wrk ... -s bench/soak.lua http://127.0.0.1:PORT -- MODE TAG [ACK_FILE]
--
--   login  POST /auth (demo admin)
--   page   GetDataByName, page 1 of 20 rows out of 100 (soak_page)
--   batch  GetDataByNames, two pages (soak_page, soak_page2) and a count
--   write  PostDataByName soak_insert with snowid, TAG and a key unique to
--          this request (mode, wrk thread, counter)
--   exec   ExecDataByConfig: a check that the key is new, the insert, a read;
--          the steps are answered (returnmap) so the insert's id comes back
--
-- The token comes on the command line (-H "token: ..."). An answer counts as
-- a success when its status is 2xx and its envelope says "code":200 and
-- "msg":"ok" (and, for reads, carries rows; a batch must hold no failed
-- element; a write must report the id of its row). done() prints one line:
--   RESULT mode=.. rps=.. p50_us=.. p99_us=.. requests=.. non2xx=.. bad=.. socket_errors=.. acked=.. unanswered=..
-- where acked counts the successful writes (write and exec) and unanswered
-- the requests sent without an answer counted (in flight when wrk stopped,
-- or failed on the socket). The LastInsertId of every acknowledged write
-- (soak_write.seq of its row) goes to ACK_FILE, one a line, so that each
-- acknowledgement can be matched with its row afterwards.

local threads = {}
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("id", counter)
  table.insert(threads, thread)
end

local paths = {
  login = "/auth",
  page = "/authdata/GetDataByName",
  batch = "/authdata/GetDataByNames",
  write = "/authdata/PostDataByName",
  exec = "/authdata/ExecDataByConfig",
}

function init(args)
  mode = args[1]
  tag = args[2] or "soak"
  ack_file = args[3]
  if paths[mode] == nil then
    io.stderr:write("soak.lua: unknown mode ", tostring(mode), "\n")
    os.exit(2)
  end
  math.randomseed(os.time() * 1000 + id)
  n = 0
  non2xx = 0
  bad = 0
  acked = 0
  answered = 0
  acked_ids = {}
  first_bad = nil
  wrk.method = "POST"
  wrk.path = paths[mode]
  wrk.headers["Content-Type"] = "application/json"
end

local function page(offset, lo)
  return string.format('{"name":"soak_page","offset":%d,"pagecount":20,"parammaps":{"lo":"%d"}}', offset, lo)
end

function request()
  n = n + 1
  local body
  if mode == "login" then
    body = '{"username":"admin","password":"admin123"}'
  elseif mode == "page" then
    body = page(1, math.random(0, 99800))
  elseif mode == "batch" then
    body = '[' .. page(1, math.random(0, 99800)) .. ',' ..
           string.format('{"name":"soak_page2","offset":2,"pagecount":20,"parammaps":{"lo":"%d"}}',
                         math.random(0, 99800)) ..
           string.format(',{"name":"soak_count","offset":0,"pagecount":0,"parammaps":{"lo":"%d"}}]',
                         math.random(0, 99000))
  elseif mode == "write" then
    body = string.format('{"name":"soak_insert","parammaps":{"tag":"%s","ckey":"%s-w%d-%d"}}', tag, tag, id, n)
  else
    local key = string.format("%s-x%d-%d", tag, id, n)
    body = string.format(
      '{"common":{"tag":"%s","ckey":"%s","returnmap":"steps"},"data":[' ..
      '{"name":"soak_check","type":"v","parammaps":{"ckey":"@common.ckey"}},' ..
      '{"name":"soak_insert","type":"e","parammaps":{"tag":"@common.tag","ckey":"@common.ckey"}},' ..
      '{"name":"soak_page","type":"s1","parammaps":{"lo":"%d"}}]}',
      tag, key, math.random(0, 99800))
  end
  return wrk.format(nil, nil, nil, body)
end

local function succeeded(body)
  if not (body:find('"code":200', 1, true) and body:find('"msg":"ok"', 1, true)) then return false end
  if mode == "login" then return body:find('"token":"', 1, true) ~= nil end
  if mode == "page" then return body:find('"list":[{', 1, true) ~= nil end
  if mode == "batch" then
    return body:find('"code":500', 1, true) == nil and body:find('"list":[{', 1, true) ~= nil
  end
  return true
end

-- The id of the row a write stored: its LastInsertId (a string in a
-- transaction), the seq that soak_write numbers its rows with.
local function inserted_id(body)
  if mode == "write" and not body:find('"RowsAffected":1', 1, true) then return nil end
  local id = body:match('"LastInsertId":"?(%d+)')
  if id == nil or id == "0" then return nil end
  return id
end

function response(status, headers, body)
  answered = answered + 1
  if status < 200 or status > 299 then
    non2xx = non2xx + 1
  elseif not succeeded(body) then
    bad = bad + 1
    if first_bad == nil then first_bad = body:sub(1, 200) end
  elseif mode == "write" or mode == "exec" then
    local id = inserted_id(body)
    if id then
      acked = acked + 1
      acked_ids[#acked_ids + 1] = id
    else
      bad = bad + 1
      if first_bad == nil then first_bad = body:sub(1, 200) end
    end
  end
end

function done(summary, latency, requests)
  local n2, b, a, sent, got = 0, 0, 0, 0, 0
  local out = nil
  if threads[1]:get("ack_file") then out = assert(io.open(threads[1]:get("ack_file"), "w")) end
  for _, t in ipairs(threads) do
    n2 = n2 + t:get("non2xx")
    b = b + t:get("bad")
    a = a + t:get("acked")
    sent = sent + t:get("n")
    got = got + t:get("answered")
    local first = t:get("first_bad")
    if first then io.write("first bad body: ", first, "\n") end
    if out then
      local ids = t:get("acked_ids")
      if #ids > 0 then out:write(table.concat(ids, "\n"), "\n") end
    end
  end
  if out then out:close() end
  local e = summary.errors
  io.write(string.format(
    "RESULT mode=%s rps=%.1f p50_us=%d p99_us=%d requests=%d non2xx=%d bad=%d socket_errors=%d acked=%d unanswered=%d\n",
    threads[1]:get("mode"), summary.requests / (summary.duration / 1e6), latency:percentile(50),
    latency:percentile(99), summary.requests, n2, b, e.connect + e.read + e.write + e.timeout, a,
    sent - got))
end
