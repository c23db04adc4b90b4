// Generates extra_origins.json: odd URLs and what a WHATWG URL parser (Node's URL) makes of them.
// Run with Node 20 or newer: node make_extra_origins.js > extra_origins.json
// The unit tests read the committed table; they never run Node.
'use strict';

const inputs = [
  // Scheme detection and case.
  'HTTP://EXAMPLE.ORG', 'HtTpS://Example.Org/', 'h-t.t+p://x', '1http://x', '://x', 'example.org/x', '/path',
  'example.org:8080', 'tel:123', 'mailto:a@b', 'file:///x', 'data:text/plain,hi', 'tovanu://app/index.html',
  'ws://example.org:80/', 'wss://example.org:443/', 'ftp://example.org:21/', 'javascript:alert(1)',
  // Tabs, newlines, leading and trailing controls.
  'ht\ttp://ex\nample.org', 'https://example.org:8\r\n0', ' \t https://example.org \n', 'https://exa\tmple.org:4\t43/',
  '\u0001https://example.org\u001f', 'https://exa mple.org',
  // Slashes and backslashes.
  'https:\\\\example.org\\path', 'http:/\\/\\example.org', 'https:example.org', 'http:///example.org',
  'https://example.org\\@evil.example', 'http://example.org?x@y', 'http://example.org#@evil', 'http://a@b?c@d',
  'http://', 'http:', 'https:/', 'http://?x', 'http://#x', 'http:\\\\\\', 'http://example.org/a://b',
  // Userinfo.
  'https://user:pass@example.org', 'https://user@host@example.org', 'https://@example.org', 'https://user:pass@/x',
  'https://a:b@c:d@example.org:81', 'https://:@example.org', 'https://user%40x@example.org', 'https://us er@example.org',
  'https://exa:mple@', 'https://user@[::1]:444', 'https://user@:80', 'https://u@example.org:99999',
  // Ports.
  'http://example.org:', 'http://example.org:0', 'http://example.org:65535', 'http://example.org:65536',
  'http://example.org:080', 'http://example.org:00000000000000000080', 'https://example.org:80', 'http://example.org:443',
  'https://example.org:443', 'http://example.org:8a', 'http://example.org:-1', 'http://example.org: 80',
  'http://example.org:99999999999999999999', 'http://example.org:+80', 'http://example.org:80:80', 'http://:80',
  'http://example.org:/x', 'http://example.org:8080?q', 'http://example.org:8080#f', 'http://example.org:8080\\x',
  // IPv4 in its many forms.
  'http://0x7f.1/', 'http://0177.0.0.1', 'http://127.1', 'http://127.0.1', 'http://2130706433', 'http://4294967295',
  'http://4294967296', 'http://0xffffffff', 'http://0x100000000', 'http://256.0.0.1', 'http://1.2.3.256',
  'http://1.2.3.4.5', 'http://1.2.3.4.', 'http://1.2.3.4..', 'http://09.1', 'http://08', 'http://0x', 'http://0x.0x.0',
  'http://1.2.3.0x', 'http://foo.0x', 'http://foo.1', 'http://1.foo', 'http://foo.1.', 'http://foo.09',
  'http://999999999999999999999', 'http://0xffffffffffffffffffff', 'http://00000000000000000000000000177.0.0.1',
  'http://1.0xffffff', 'http://1.0x1000000', 'http://1.1.0xffff', 'http://1.1.0x10000', 'http://1.1.1.0xff',
  'http://1.1.1.0x100', 'http://%31%32%37.0.0.1', 'http://127.0.0.1%2e', 'http://0X7F.0.0.1',
  'http://\uff11\uff12\uff17.0.0.1', 'http://0.0.0.0', 'http://0', 'http://00', 'http://0x0', 'http://0xg',
  'http://1.2.3.08', 'http://1.2.3.0o7', 'http://.1', 'http://1..2', 'http://%30x7f.1',
  // IPv6.
  'http://[::]', 'http://[::1]:8080', 'http://[1::]', 'http://[1:0::]', 'http://[0:0:0:0:0:0:0:1]',
  'http://[1:2:3:4:5:6:7:8]', 'http://[1:2:3:4:5:6:7:8:9]', 'http://[1::2::3]', 'http://[::ffff:192.168.0.1]',
  'http://[::127.0.0.1]', 'http://[::1.2.3]', 'http://[::1.2.3.4.5]', 'http://[::01.2.3.4]', 'http://[::1.2.3.256]',
  'http://[1:0:0:2:0:0:0:3]', 'http://[1:0:0:0:2:0:0:3]', 'http://[ABCD::EF]', 'http://[::1', 'http://::1]',
  'http://[::1]x', 'http://[:1]', 'http://[1:]', 'http://[12345::]', 'http://[::1%25eth0]',
  'http://[0:0:0:0:0:0:13.1.68.3]', 'http://[1:2:3:4:5:6:1.2.3.4]', 'http://[1:2:3:4:5:6:7:1.2.3.4]',
  'https://[::1]:443', 'http://[::]:80', 'http://[0:0:1:0:0:1:0:0]', 'http://[::1]:', 'http://[]', 'http://[',
  'http://[::0x1]', 'http://[1:2:3:4::5:6:7:8]', 'http://[::1.2.3.4x]', 'http://[a::b]/[c]', 'http://x[::1]',
  // Domains: IDNA, percent-decoding, forbidden code points.
  'https://B\u00fccher.example/', 'https://\uff25\uff38\uff21\uff2d\uff30\uff2c\uff25.org', 'https://xn--bcher-kva.example',
  'https://fa\u00df.de', 'https://\u00df.de', 'https://\u4f8b\u3048.\u30c6\u30b9\u30c8/', 'https://a\u200db.example',
  'https://xn--.example', 'https://xn--a.example', 'https://m\u00fcnchen.de:8443/x', 'https://\u24b6.example',
  'https://a\u3002b.example', 'https://%E2%98%83.example', 'https://%zz.example', 'https://ex%41mple.org',
  'https://ex%00ample.org', 'https://\u00ad.example', 'https://-abc-.example', 'https://ab--cd.example',
  'https://a_b.example', 'https://a<b.example', 'https://a^b', 'https://a|b', 'https://a%b', 'https://a*b.example',
  'https://emoji\ud83d\ude00.example', 'https://\u0628\u064a\u062a.example', 'https://a.\u05d0', 'https://\u05d0.1',
  'https://example.org.', 'https://example..org', 'https://.example.org', 'https://..', 'https://.', 'https://%2e',
  'https://a.b.c.09', 'https://XN--BCHER-KVA.example', 'https://xn--bcher-kva.xn--', 'https://\u0130.example',
  'https://\u212a.example', 'https://ex\u00a0ample.org', 'https://\ufeffexample.org', 'https://%ef%bb%bfexample.org',
  'https://%c3%bc.example', 'https://%c3.example', 'https://a%2Fb.example', 'https://a%3Ab.example', 'https://a\u0000b',
  'https://\u0661\u0662\u0663', 'https://example.org\u3002', 'https://\u2024.example', 'https://a\u2488.example',
  // Other schemes with an authority.
  'foo://[::1]/', 'foo://a b/', 'foo://:80', 'foo://x:abc', 'foo://host:8080', 'foo://', 'foo://@', 'foo://u@:1',
  'foo://ex%zzample', 'foo://EXAMPLE', 'foo:////x', 'file://localhost/x', 'file://exa mple/x', 'file://C:/x',
  'file://host:80/', 'file://LOCALHOST/', 'file://%41/', 'file:\\\\host\\share', 'ws://', 'wss://[::1',
];

const table = inputs.map((input) => {
  let url;
  try {
    url = new URL(input);
  } catch {
    return { input, failure: true };
  }
  const entry = { input, scheme: url.protocol.slice(0, -1), host: url.hostname, port: url.port };
  if (entry.scheme === 'http' || entry.scheme === 'https') entry.origin = url.origin;
  return entry;
});

process.stdout.write(JSON.stringify(table, null, 1) + '\n');
