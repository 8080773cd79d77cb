// The npm `node-onvif` client against an ONVIF server: node node_onvif_device.js XADDR USER PASSWORD.
// Prints "stream ADDRESS" once init() is done, or "error text" and exit status 1.
const onvif = require('node-onvif');

const [xaddr, user, pass] = process.argv.slice(2);
setTimeout(() => {
  console.log('error time: no result within 10 s');
  process.exit(1);
}, 10000).unref();

const device = new onvif.OnvifDevice({ xaddr, user, pass });
device.init().then(() => {
  console.log('stream ' + device.getUdpStreamUrl());
  process.exit(0);
}).catch((err) => {
  console.log('error init: ' + (err && err.message ? err.message : err));
  process.exit(1);
});
