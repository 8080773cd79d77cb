// node-onvif's discovery: prints each found device's XAddrs, one line each.
const onvif = require('node-onvif');
onvif.startProbe().then((devices) => {
    for (const device of devices) console.log('xaddrs ' + device.xaddrs.join(' '));
    console.log('done');
}).catch((error) => console.log('error ' + error));
