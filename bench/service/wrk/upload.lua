-- wrk script: uploads the PNG given after "--" as the guest whose token is in
-- the second file, again and again.
--   wrk -c 64 -d 10s --latency -s upload.lua http://127.0.0.1:PORT -- PNG TOKEN
local upload

local function read(path)
  local file = assert(io.open(path, "rb"))
  local content = file:read("*a")
  file:close()
  return content
end

function init(args)
  upload = wrk.format("POST", "/v1/captures", {
    ["Authorization"] = "Bearer " .. read(args[2]),
    ["Content-Type"] = "image/png",
  }, read(args[1]))
end

function request()
  return upload
end
