// The npm onvif package's discovery, without following the addresses: prints each answer's
// XAddrs and the address it came from.
const onvif = require('onvif');
onvif.Discovery.on('error', () => {});
onvif.Discovery.probe({timeout: 3000, resolve: false}, (error, cams) => {
    if (error) return console.log('error ' + error);
    for (const cam of cams) console.log('xaddrs ' + cam.probeMatches.probeMatch.XAddrs);
    console.log('done');
});
