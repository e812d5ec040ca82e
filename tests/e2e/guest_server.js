// A stand-in for the hosting service's security-check page, on the loopback
// address: "/guest" moves on to "/guest/next", which tries to leave for
// another site. Prints its port, then serves until it is ended.
const http = require('node:http');

const pages = {
  '/guest': "<!doctype html><title>check</title><p>checking</p>" +
    "<script>setTimeout(() => { location.href = '/guest/next'; }, 100);</script>",
  '/guest/next': "<!doctype html><title>next</title><p>next</p>" +
    "<script>setTimeout(() => { location.href = 'https://elsewhere.invalid/x'; }, 100);</script>",
};

const server = http.createServer((request, response) => {
  const page = pages[request.url];
  response.writeHead(page ? 200 : 404, { 'Content-Type': 'text/html' });
  response.end(page ?? 'not found');
});
server.listen(0, '127.0.0.1', () => {
  console.log(server.address().port);
});
