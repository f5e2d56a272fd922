-- wrk script of the HTTP benchmarks (scripts/bench-http.sh).
--   wrk ... -s tools_call.lua URL -- mcp      POST one tools/call of get_user_info
--   wrk ... -s tools_call.lua URL -- direct   GET /open/v1/user_info with the token
-- Counts the answers that are not a 200 with the account's envelope (code 0,
-- no isError), and prints one line at the end:
--   RESULT requests=N seconds=S rps=R p50_us=A p99_us=B bad=N errors=N

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  bad = 0
  if args[1] == "direct" then
    wrk.method = "GET"
    wrk.headers["access_token"] = "bench-token"
  else
    wrk.method = "POST"
    wrk.body = '{"jsonrpc":"2.0","id":1,"method":"tools/call",' ..
               '"params":{"name":"get_user_info","arguments":{}}}'
    wrk.headers["Content-Type"] = "application/json"
    wrk.headers["Accept"] = "application/json, text/event-stream"
    wrk.headers["MCP-Protocol-Version"] = "2025-06-18"
  end
end

function response(status, headers, body)
  local envelope = body:find('"code":0', 1, true) or body:find('\\"code\\":0', 1, true)
  if status ~= 200 or not envelope or body:find('"isError":true', 1, true) then
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local total_bad = 0
  for _, thread in ipairs(threads) do
    total_bad = total_bad + thread:get("bad")
  end
  local e = summary.errors
  local seconds = summary.duration / 1e6
  io.write(string.format("RESULT requests=%d seconds=%.2f rps=%.0f p50_us=%d p99_us=%d bad=%d errors=%d\n",
                         summary.requests, seconds, summary.requests / seconds,
                         latency:percentile(50), latency:percentile(99), total_bad,
                         e.connect + e.read + e.write + e.timeout + e.status))
end
