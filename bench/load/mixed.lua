-- The mixed workload of bench/load/run.sh: static files, up-to-date pages and
-- one page whose source is touched all the time, so that it is rebuilt on
-- every request. Every connection cycles through the list from its own place.

local paths = {}
local function add(path, times)
  for _ = 1, times do paths[#paths + 1] = path end
end
add("/static/small.txt", 2)
add("/static/style.css", 2)
add("/static/photo.jpg", 1)     -- 256 KiB
add("/pages/page1.html", 1)
add("/pages/page2.html", 1)
add("/pages/page3.html", 1)
add("/pages/sub/page4.html", 1)
add("/hot.html", 1)

local threads = {}
function setup(thread)
  thread:set("id", #threads)
  threads[#threads + 1] = thread
end

local next_index = 1
ok, other, hot = 0, 0, 0

function init(args)
  next_index = (id * 7) % #paths + 1
end

function request()
  local path = paths[next_index]
  next_index = next_index % #paths + 1
  if path == "/hot.html" then hot = hot + 1 end
  return wrk.format("GET", path)
end

function response(status, headers, body)
  if status >= 200 and status < 300 then ok = ok + 1 else other = other + 1 end
end

function done(summary, latency, requests)
  local ok_all, other_all, hot_all = 0, 0, 0
  for _, thread in ipairs(threads) do
    ok_all = ok_all + thread:get("ok")
    other_all = other_all + thread:get("other")
    hot_all = hot_all + thread:get("hot")
  end
  local e = summary.errors
  io.write(string.format(
    "mixed: requests=%d ok2xx=%d non2xx=%d hot_requests=%d connect=%d read=%d write=%d timeout=%d status=%d seconds=%.1f p50_ms=%.2f p99_ms=%.2f\n",
    summary.requests, ok_all, other_all, hot_all, e.connect, e.read, e.write, e.timeout,
    e.status, summary.duration / 1e6, latency:percentile(50) / 1000, latency:percentile(99) / 1000))
end
