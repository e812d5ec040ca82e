-- wrk script: fetches the links listed in the file given after "--", one
-- after the other on each connection.
--   wrk -c 64 -d 10s --latency -s fetch.lua http://127.0.0.1:PORT -- LINKS
local links = {}
local next = 0

function init(args)
  for line in io.lines(args[1]) do
    links[#links + 1] = line
  end
  -- Threads start at different places in the list.
  next = math.random(#links)
end

function request()
  next = next % #links + 1
  return wrk.format("GET", links[next])
end
