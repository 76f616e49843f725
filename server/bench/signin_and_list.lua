-- wrk script: each connection signs in as a guest, then asks 5 times for its recent transcriptions,
-- and starts over (the mix of the 50-client load bench, as a steady stream).
-- wrk -t2 -c50 -d20s --latency -s server/bench/signin_and_list.lua http://127.0.0.1:PORT
local counter = 0
local token = ""

request = function()
  counter = counter + 1
  if counter % 6 == 1 or token == "" then
    return wrk.format("POST", "/api/auth/sign-in/anonymous",
                      {["Content-Type"] = "application/json", ["Host"] = "127.0.0.1"}, "{}")
  end
  return wrk.format("GET", "/api/v1/transcriptions?limit=5",
                    {["Authorization"] = "Bearer " .. token, ["Host"] = "127.0.0.1"})
end

response = function(status, headers, body)
  local t = headers["set-auth-token"]
  if t then token = t end
end
